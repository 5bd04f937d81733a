# Line input, end to end through the interpreter in remote mode.
add_executable(lineinput_test lineinput_test.cpp)
target_link_libraries(lineinput_test PRIVATE rexxsupport GTest::gtest_main)
gtest_discover_tests(lineinput_test DISCOVERY_TIMEOUT 30)

if(BUILD_FUZZERS)
  add_fuzz_target(lineinput_fuzz 512 20 SOURCES lineinput_fuzz.cpp LIBS kavroobj ${REGINA_LIB})
endif()
