# Browser callers of the door server: the HTTP and WebSocket logic without
# sockets, and its fuzz target.
add_executable(web_unit ${CMAKE_CURRENT_SOURCE_DIR}/web_unit.cpp)
target_link_libraries(web_unit PRIVATE doorlogic testsupport GTest::gtest_main)
gtest_discover_tests(web_unit)

if(BUILD_FUZZERS)
  # A request head, then WebSocket frames in chunks.
  add_fuzz_target(web_fuzz 1024 10 SOURCES web_fuzz.cpp LIBS doorlogic)
endif()
