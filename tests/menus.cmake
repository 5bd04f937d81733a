# The menus' drawing and key loops with the library's own argument reading,
# state and output building; only the seams (writeout, readkey, setrexxvar,
# setresult) are replaced by recording stand-ins.
set(kavro_menu_sources
  ${PROJECT_SOURCE_DIR}/kavro/args.cpp ${PROJECT_SOURCE_DIR}/kavro/state.cpp
  ${PROJECT_SOURCE_DIR}/kavro/ansiout.cpp
  ${PROJECT_SOURCE_DIR}/kavro/charset.cpp ${PROJECT_SOURCE_DIR}/kavro/codepage.cpp
  ${PROJECT_SOURCE_DIR}/kavro/vmenu.cpp ${PROJECT_SOURCE_DIR}/kavro/hmenu.cpp
  ${PROJECT_SOURCE_DIR}/kavro/syssignal.cpp ${PROJECT_SOURCE_DIR}/kavro/sysio.cpp
  ${PROJECT_SOURCE_DIR}/kavro/systerm.cpp)
add_executable(menus_unit
  ${CMAKE_CURRENT_SOURCE_DIR}/menus_unit.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/menus_fakes.cpp
  ${kavro_menu_sources})
target_include_directories(menus_unit PRIVATE ${PROJECT_SOURCE_DIR}/kavro ${REXXSAA_INCLUDE})
target_link_libraries(menus_unit PRIVATE GTest::gtest_main)
gtest_discover_tests(menus_unit)

# Both menus end to end through the interpreter, keys from a remote caller.
add_executable(menus_e2e ${CMAKE_CURRENT_SOURCE_DIR}/menus_e2e.cpp)
target_link_libraries(menus_e2e PRIVATE rexxsupport GTest::gtest_main)
gtest_discover_tests(menus_e2e DISCOVERY_TIMEOUT 30)

# The demo door end to end for a remote caller.
add_executable(menus_demodoor ${CMAKE_CURRENT_SOURCE_DIR}/menus_demodoor.cpp)
target_compile_definitions(menus_demodoor PRIVATE
  DOORSCRIPT="${PROJECT_SOURCE_DIR}/examples/door.rexx")
target_link_libraries(menus_demodoor PRIVATE rexxsupport GTest::gtest_main)
gtest_discover_tests(menus_demodoor DISCOVERY_TIMEOUT 30)

if(BUILD_FUZZERS)
  # Both menus over arbitrary arguments, keys and clicks, against the
  # recording stand-in of the frame.
  add_fuzz_target(menus_fuzz 2048 10
    SOURCES menus_fuzz.cpp menus_fakes.cpp ${kavro_menu_sources})
  target_include_directories(menus_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/kavro ${REXXSAA_INCLUDE})
endif()

# Both menus as seen on a real terminal emulator, behind doorlisten.
add_executable(menus_screen ${CMAKE_CURRENT_SOURCE_DIR}/menus_screen.cpp)
target_link_libraries(menus_screen PRIVATE doorsupport GTest::gtest_main)
gtest_discover_tests(menus_screen DISCOVERY_TIMEOUT 30)
