# The menus' drawing and key loops against a recording stand-in of the frame.
add_executable(menus_unit
  ${CMAKE_CURRENT_SOURCE_DIR}/menus_unit.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/menus_fakes.cpp
  ${PROJECT_SOURCE_DIR}/kavro/vmenu.cpp
  ${PROJECT_SOURCE_DIR}/kavro/hmenu.cpp)
target_include_directories(menus_unit PRIVATE ${PROJECT_SOURCE_DIR}/kavro ${REXXSAA_INCLUDE})
target_link_libraries(menus_unit PRIVATE GTest::gtest_main)
gtest_discover_tests(menus_unit)
