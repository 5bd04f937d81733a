# doorlisten: hands a TCP caller's socket to a door as its port handle.
add_executable(doorlisten ${CMAKE_CURRENT_SOURCE_DIR}/doorlisten.cpp)
install(TARGETS doorlisten RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
