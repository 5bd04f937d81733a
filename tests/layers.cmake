# A program's logic files include no system header: only the files of its
# platform layer (sys*) do, and the platform's headers include none of the
# logic's, so the platform stays below it; ALLOW lists headers that are no
# system's (the interpreter's interface, the compiler's vector intrinsics). Run as a script (-P) it is the check
# itself, over the files of DIR (only those named in ONLY, when it is given).
if(CMAKE_SCRIPT_MODE_FILE)
  file(GLOB files ${DIR}/*.cpp ${DIR}/*.h)
  if(ONLY)
    list(FILTER files INCLUDE REGEX "/(${ONLY})$")
  endif()
  set(bad "")
  foreach(f IN LISTS files)
    get_filename_component(n ${f} NAME)
    if(n MATCHES "^sys")
      if(n MATCHES "\\.h$")
        file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(l IN LISTS lines)
          if(NOT l MATCHES "\"sys[^\"]*\"")
            string(APPEND bad "  ${n}: ${l}\n")
          endif()
        endforeach()
      endif()
      continue()
    endif()
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
    foreach(l IN LISTS lines)
      string(REGEX MATCH "<([^>]*)>" h "${l}")
      list(FIND ALLOW "${CMAKE_MATCH_1}" allowed)
      if(allowed EQUAL -1 AND (l MATCHES "<[^>]*\\.h>" OR l MATCHES "<csignal>"))
        string(APPEND bad "  ${n}: ${l}\n")
      endif()
    endforeach()
  endforeach()
  if(bad)
    message(FATAL_ERROR "system headers outside the platform layer, or logic headers in it:\n${bad}")
  endif()
  return()
endif()

add_test(NAME mirovane_platform_layer
         COMMAND ${CMAKE_COMMAND} -DDIR=${PROJECT_SOURCE_DIR}/mirovane -P ${CMAKE_CURRENT_LIST_FILE})

# The server's tools (the client and the filebase writer) call the system only
# through the server's platform layer.
add_test(NAME mirovane_tools_platform_layer
         COMMAND ${CMAKE_COMMAND} -DDIR=${PROJECT_SOURCE_DIR}/tools
                 "-DONLY=mirovane-client\\.cpp|mkfilebase\\.cpp|fbwriter\\.cpp|fbwriter\\.h"
                 -P ${CMAKE_CURRENT_LIST_FILE})

add_test(NAME kavro_platform_layer
         COMMAND ${CMAKE_COMMAND} -DDIR=${PROJECT_SOURCE_DIR}/kavro -DALLOW=rexxsaa.h -P ${CMAKE_CURRENT_LIST_FILE})
add_test(NAME doorlisten_platform_layer
         COMMAND ${CMAKE_COMMAND} -DDIR=${PROJECT_SOURCE_DIR}/doorlisten "-DALLOW=toml++/toml.h$<SEMICOLON>emmintrin.h" -P ${CMAKE_CURRENT_LIST_FILE})
