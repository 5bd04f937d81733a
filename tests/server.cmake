# The server end to end (real server and client processes) and its units.
add_library(serverharness STATIC ${CMAKE_CURRENT_SOURCE_DIR}/serverharness.cpp)
target_include_directories(serverharness PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(serverharness PUBLIC util)

add_executable(server_test ${CMAKE_CURRENT_SOURCE_DIR}/server_test.cpp)
target_link_libraries(server_test PRIVATE serverharness fbwriter GTest::gtest_main)
target_compile_definitions(server_test PRIVATE
  MIROVANE_PATH="$<TARGET_FILE:mirovane>"
  CLIENT_PATH="$<TARGET_FILE:mirovane-client>"
  SAMPLEDIR="${PROJECT_SOURCE_DIR}/samples")
add_dependencies(server_test mirovane mirovane-client)
gtest_discover_tests(server_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 90)

add_executable(lifecycle_test ${CMAKE_CURRENT_SOURCE_DIR}/lifecycle_test.cpp)
target_link_libraries(lifecycle_test PRIVATE mirovanecore fbwriter GTest::gtest_main)
gtest_discover_tests(lifecycle_test DISCOVERY_TIMEOUT 30)

if(BUILD_FUZZERS)
  # The client's reading of an image another process wrote; its sources are
  # compiled in with coverage.
  set(client_fuzz_sources client.cpp console.cpp image.cpp shm.cpp log.cpp logsys.cpp)
  list(TRANSFORM client_fuzz_sources PREPEND ${PROJECT_SOURCE_DIR}/mirovane/)
  add_executable(client_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/client_fuzz.cpp ${client_fuzz_sources})
  target_include_directories(client_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/mirovane)
  target_compile_options(client_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(client_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(client_fuzz PRIVATE rt)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/client_fuzz_corpus)
  add_test(NAME client_fuzz
           COMMAND client_fuzz -max_total_time=20 -max_len=8192
                   ${CMAKE_CURRENT_BINARY_DIR}/client_fuzz_corpus
                   ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/client)
  set_tests_properties(client_fuzz PROPERTIES LABELS fuzz TIMEOUT 120)
endif()
