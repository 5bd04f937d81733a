# Log lines and exception reports.
add_executable(log_test log_test.cpp)
target_link_libraries(log_test PRIVATE mirovanecore GTest::gtest_main)
gtest_discover_tests(log_test DISCOVERY_TIMEOUT 30)
