# The server end to end (real server and client processes) and its units.

add_executable(server_test ${CMAKE_CURRENT_SOURCE_DIR}/server_test.cpp)
target_link_libraries(server_test PRIVATE testsupport fbwriter GTest::gtest_main)
target_compile_definitions(server_test PRIVATE
  MIROVANE_PATH="$<TARGET_FILE:mirovane>"
  CLIENT_PATH="$<TARGET_FILE:mirovane-client>"
  MKFILEBASE_PATH="$<TARGET_FILE:mkfilebase>"
  SAMPLEDIR="${PROJECT_SOURCE_DIR}/samples"
  CONTRIBDIR="${PROJECT_SOURCE_DIR}/contrib")
add_dependencies(server_test mirovane mirovane-client mkfilebase)
gtest_discover_tests(server_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 90)

add_executable(lifecycle_test ${CMAKE_CURRENT_SOURCE_DIR}/lifecycle_test.cpp)
target_link_libraries(lifecycle_test PRIVATE mirovanecore fbwriter GTest::gtest_main)
gtest_discover_tests(lifecycle_test DISCOVERY_TIMEOUT 30)

if(BUILD_FUZZERS)
  # The client's reading of an image another process wrote.
  add_fuzz_target(client_fuzz 8192 20 SOURCES client_fuzz.cpp LIBS mirovanecore)
endif()
