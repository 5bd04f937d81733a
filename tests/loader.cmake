# Shared image layout, named shared object and filebase loader.
add_executable(loader_test loader_image_test.cpp loader_shm_test.cpp loader_test.cpp
               loader_writer_test.cpp)
target_link_libraries(loader_test PRIVATE mirovanecore fbwriter GTest::gtest_main)
target_compile_definitions(loader_test PRIVATE SAMPLEDIR="${PROJECT_SOURCE_DIR}/samples")
gtest_discover_tests(loader_test DISCOVERY_TIMEOUT 30)

if(BUILD_FUZZERS)
  add_fuzz_target(loader_fuzz 4096 20 SOURCES loader_fuzz.cpp LIBS mirovanecore)
endif()
