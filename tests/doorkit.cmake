# The door author's kit beyond the twelve functions (RXSCREEN, RXWAITKEY,
# RXCHARSET): real regina scripts on a pty console and on a socketpair port.
add_executable(doorkit_test doorkit_test.cpp)
target_link_libraries(doorkit_test PRIVATE rexxsupport GTest::gtest_main)
gtest_discover_tests(doorkit_test DISCOVERY_TIMEOUT 30)
target_compile_definitions(doorkit_test PRIVATE
  WELCOMESCRIPT="${PROJECT_SOURCE_DIR}/examples/welcome.rexx")
