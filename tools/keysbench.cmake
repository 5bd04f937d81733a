# Key input figures: CPU of a key wait, latency of a key.
if(BUILD_BENCHMARKS)
  add_executable(keysbench ${CMAKE_CURRENT_SOURCE_DIR}/keysbench.cpp)
  target_link_libraries(keysbench PRIVATE rexxsupport)
endif()
