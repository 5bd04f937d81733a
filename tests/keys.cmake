# Key input: the console key decoder (no terminal needed), and real regina
# scripts reading keys through a pty console and a socketpair port.
add_executable(keys_test keys_decode_test.cpp keys_rexx_test.cpp)
target_link_libraries(keys_test PRIVATE kavroobj rexxharness GTest::gtest_main ${REGINA_LIB})
gtest_discover_tests(keys_test DISCOVERY_TIMEOUT 30)

if(BUILD_FUZZERS)
  # The decoder is compiled in with coverage, not taken from kavroobj.
  add_executable(keys_fuzz keys_fuzz.cpp ${PROJECT_SOURCE_DIR}/kavro/keydecode.cpp)
  target_include_directories(keys_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/kavro)
  target_compile_options(keys_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(keys_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  # A short run in the test suite; new inputs go to the build tree, the
  # seeds in the source tree stay as they are.
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/keys_fuzz_corpus)
  add_test(NAME keys_fuzz
           COMMAND keys_fuzz -max_total_time=10 -max_len=256
                   ${CMAKE_CURRENT_BINARY_DIR}/keys_fuzz_corpus
                   ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/keys)
  set_tests_properties(keys_fuzz PROPERTIES LABELS fuzz TIMEOUT 120)
endif()

# The stop test starts regina itself, as a shell starts a job.
target_compile_definitions(keys_test PRIVATE
  KEYS_REGINA="${REGINA}"
  KEYS_LIBDIR="$<TARGET_FILE_DIR:kavro>"
  KEYS_PRELOAD="${kavro_preload}")

# Stands for a serial driver's transition counters in the serial-line test.
add_library(keys_serialshim SHARED keys_serialshim.cpp)
target_compile_definitions(keys_test PRIVATE
  KEYS_SERIALSHIM="$<TARGET_FILE:keys_serialshim>")
add_dependencies(keys_test keys_serialshim)
