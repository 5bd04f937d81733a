# Filebase writer: a library the tests and benchmarks use, and the tool.
add_library(fbwriter STATIC ${CMAKE_CURRENT_SOURCE_DIR}/fbwriter.cpp)
target_include_directories(fbwriter PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

add_executable(mkfilebase ${CMAKE_CURRENT_SOURCE_DIR}/mkfilebase.cpp)
target_link_libraries(mkfilebase PRIVATE fbwriter)
install(TARGETS mkfilebase RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
