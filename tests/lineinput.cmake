# Line input, end to end through the interpreter in remote mode.
add_executable(lineinput_test lineinput_test.cpp)
target_link_libraries(lineinput_test PRIVATE rexxharness GTest::gtest_main)
gtest_discover_tests(lineinput_test DISCOVERY_TIMEOUT 30)

if(BUILD_FUZZERS)
  add_executable(lineinput_fuzz lineinput_fuzz.cpp)
  target_compile_options(lineinput_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(lineinput_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(lineinput_fuzz PRIVATE kavroobj ${REGINA_LIB})
  add_test(NAME lineinput_fuzz COMMAND lineinput_fuzz -max_total_time=20 -max_len=512)
  set_tests_properties(lineinput_fuzz PROPERTIES LABELS fuzz TIMEOUT 120)
endif()
