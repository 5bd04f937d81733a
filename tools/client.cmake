# The client of the shared filebase image, for sysops and as the peer of the
# server's end-to-end tests; the benchmarks of the shared image against
# sessions loading the filebase themselves.
add_executable(mirovane-client ${CMAKE_CURRENT_SOURCE_DIR}/mirovane-client.cpp)
target_link_libraries(mirovane-client PRIVATE mirovanecore)
install(TARGETS mirovane-client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
