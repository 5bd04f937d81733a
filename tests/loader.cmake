# Shared image layout, named shared object and filebase loader.
add_executable(loader_test loader_image_test.cpp loader_shm_test.cpp loader_test.cpp
               loader_writer_test.cpp)
target_link_libraries(loader_test PRIVATE mirovanecore fbwriter GTest::gtest_main)
target_compile_definitions(loader_test PRIVATE SAMPLEDIR="${PROJECT_SOURCE_DIR}/samples")
gtest_discover_tests(loader_test DISCOVERY_TIMEOUT 30)

if(BUILD_FUZZERS)
  # The loader's sources are compiled in with coverage, not taken from
  # mirovanecore.
  set(loader_fuzz_sources loader.cpp image.cpp shm.cpp log.cpp logsys.cpp)
  list(TRANSFORM loader_fuzz_sources PREPEND ${PROJECT_SOURCE_DIR}/mirovane/)
  add_executable(loader_fuzz loader_fuzz.cpp ${loader_fuzz_sources})
  target_include_directories(loader_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/mirovane)
  target_compile_options(loader_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(loader_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(loader_fuzz PRIVATE rt)
  # A short run in the test suite; longer runs by hand (see the README).
  # New inputs go to the build tree; the seeds in the source tree stay as
  # they are.
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/loader_fuzz_corpus)
  add_test(NAME loader_fuzz
           COMMAND loader_fuzz -max_total_time=20 -max_len=4096
                   ${CMAKE_CURRENT_BINARY_DIR}/loader_fuzz_corpus
                   ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/loader)
  set_tests_properties(loader_fuzz PROPERTIES LABELS fuzz TIMEOUT 120)
endif()
