# Shared image layout, named shared object and filebase loader.
add_executable(loader_test loader_image_test.cpp loader_shm_test.cpp)
target_link_libraries(loader_test PRIVATE mirovanecore GTest::gtest_main)
gtest_discover_tests(loader_test DISCOVERY_TIMEOUT 30)
