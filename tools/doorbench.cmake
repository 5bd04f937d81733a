# Door server figures: key latency, throughput, callers waiting.
if(BUILD_BENCHMARKS)
  add_executable(doorbench ${CMAKE_CURRENT_SOURCE_DIR}/doorbench.cpp)
  target_link_libraries(doorbench PRIVATE doorsupport doorlogic PkgConfig::LIBSSH)
endif()
