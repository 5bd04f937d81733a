# The local mouse end to end: clicks as SGR reports on a pty console.
add_executable(mouse_e2e ${CMAKE_CURRENT_SOURCE_DIR}/mouse_e2e.cpp)
target_link_libraries(mouse_e2e PRIVATE rexxsupport GTest::gtest_main)
gtest_discover_tests(mouse_e2e DISCOVERY_TIMEOUT 30)
