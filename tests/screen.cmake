# Screen tests: scripts draw on a real terminal emulator (tmux), as remote
# doors behind doorlisten on the pane's terminal, or on its local console.
add_executable(screen_test screen_test.cpp)
target_link_libraries(screen_test PRIVATE doorsupport GTest::gtest_main)
gtest_discover_tests(screen_test DISCOVERY_TIMEOUT 30)
