# Screen tests: scripts draw on a real terminal emulator (tmux) behind
# screen_relay, which stands in for the caller's line.
find_program(TMUX tmux REQUIRED)
add_executable(screen_relay screen_relay.cpp)
add_executable(screen_test screen_test.cpp)
target_link_libraries(screen_test PRIVATE rexxharness GTest::gtest_main)
target_compile_definitions(screen_test PRIVATE
  TMUX_PATH="${TMUX}"
  REGINA_PATH="${REGINA}"
  RELAY_PATH="$<TARGET_FILE:screen_relay>"
  KAVRO_LIBDIR="$<TARGET_FILE_DIR:kavro>"
  KAVRO_PRELOAD="${kavro_preload}")
add_dependencies(screen_test screen_relay kavro)
gtest_discover_tests(screen_test DISCOVERY_TIMEOUT 30)
