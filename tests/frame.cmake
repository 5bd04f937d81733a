add_executable(frame_test frame_test.cpp output_test.cpp output_codepage_test.cpp)
target_link_libraries(frame_test PRIVATE kavroobj rexxsupport GTest::gtest_main ${REGINA_LIB})
gtest_discover_tests(frame_test DISCOVERY_TIMEOUT 30)
