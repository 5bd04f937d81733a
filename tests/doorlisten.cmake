# The door server: its logic without sockets, and end to end.
add_executable(doorlisten_unit ${CMAKE_CURRENT_SOURCE_DIR}/doorlisten_unit.cpp)
target_link_libraries(doorlisten_unit PRIVATE doorlogic GTest::gtest_main)
gtest_discover_tests(doorlisten_unit)

if(BUILD_FUZZERS)
  # The telnet parser and the key translator together, through the relay.
  add_fuzz_target(doorlisten_fuzz 512 10 SOURCES doorlisten_fuzz.cpp LIBS doorlogic)
endif()

add_library(doorlistenharness STATIC ${CMAKE_CURRENT_SOURCE_DIR}/doorlistenharness.cpp)
target_include_directories(doorlistenharness PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(doorlistenharness PRIVATE DOORLISTEN="$<TARGET_FILE:doorlisten>")
add_dependencies(doorlistenharness doorlisten)

add_executable(doorlisten_e2e ${CMAKE_CURRENT_SOURCE_DIR}/doorlisten_e2e.cpp)
target_link_libraries(doorlisten_e2e PRIVATE doorlistenharness GTest::gtest_main)
gtest_discover_tests(doorlisten_e2e DISCOVERY_TIMEOUT 30)
