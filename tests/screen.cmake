# Screen tests: scripts draw on a real terminal emulator (tmux) behind
# screen_relay, which stands in for the caller's line.
find_program(TMUX tmux REQUIRED)
add_executable(screen_relay screen_relay.cpp)
target_link_libraries(screen_relay PRIVATE testsupport)
add_library(tmuxscreen STATIC tmuxscreen.cpp)
target_link_libraries(tmuxscreen PUBLIC rexxsupport)
target_compile_definitions(tmuxscreen PRIVATE
  TMUX_PATH="${TMUX}"
  REGINA_PATH="${REGINA}"
  RELAY_PATH="$<TARGET_FILE:screen_relay>")
add_dependencies(tmuxscreen screen_relay)

add_executable(screen_test screen_test.cpp)
target_link_libraries(screen_test PRIVATE tmuxscreen GTest::gtest_main)
gtest_discover_tests(screen_test DISCOVERY_TIMEOUT 30)
