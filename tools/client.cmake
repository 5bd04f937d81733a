# The client of the shared filebase image, for sysops and as the peer of the
# server's end-to-end tests; the benchmarks of the shared image against
# sessions loading the filebase themselves.
add_executable(mirovane-client ${CMAKE_CURRENT_SOURCE_DIR}/mirovane-client.cpp)
target_link_libraries(mirovane-client PRIVATE mirovanecore)
install(TARGETS mirovane-client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(BUILD_BENCHMARKS)
  # The server's load against floors of the machine (bench_loader); sessions
  # with the server's image against sessions loading the filebase themselves:
  # time (bench_attach) and memory (bench_pss). They start the real server and
  # generate their filebase under /tmp/mirovane-bench.
  add_library(benchsession STATIC ${CMAKE_CURRENT_SOURCE_DIR}/benchsession.cpp)
  target_link_libraries(benchsession PUBLIC mirovanecore fbwriter)
  target_include_directories(benchsession PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
                             PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  foreach(b bench_attach bench_loader bench_pss)
    add_executable(${b} ${CMAKE_CURRENT_SOURCE_DIR}/${b}.cpp)
    target_link_libraries(${b} PRIVATE benchsession)
    target_compile_definitions(${b} PRIVATE MIROVANE_PATH="$<TARGET_FILE:mirovane>")
    add_dependencies(${b} mirovane)
  endforeach()
endif()
