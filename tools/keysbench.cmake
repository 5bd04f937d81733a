# Key input figures: CPU of a key wait, latency of a key, and the system
# calls of a key and of an output piece (counted by strace, where it is).
if(BUILD_BENCHMARKS)
  find_program(REGINA regina REQUIRED)
  find_program(STRACE strace)
  add_executable(keysbench ${CMAKE_CURRENT_SOURCE_DIR}/keysbench.cpp)
  target_link_libraries(keysbench PRIVATE rexxsupport)
  target_compile_definitions(keysbench PRIVATE REGINA_PATH="${REGINA}"
    STRACE_PATH="$<$<BOOL:${STRACE}>:${STRACE}>")
endif()
