# Boxes, lines and line styles, end to end through the interpreter.
add_executable(boxes_test boxes_test.cpp)
target_link_libraries(boxes_test PRIVATE rexxsupport GTest::gtest_main)
gtest_discover_tests(boxes_test DISCOVERY_TIMEOUT 30)
