# Key input: the console key decoder (no terminal needed), and real regina
# scripts reading keys through a pty console and a socketpair port.
add_executable(keys_test keys_decode_test.cpp keys_rexx_test.cpp)
target_link_libraries(keys_test PRIVATE kavroobj rexxsupport GTest::gtest_main ${REGINA_LIB})
gtest_discover_tests(keys_test DISCOVERY_TIMEOUT 30)

if(BUILD_FUZZERS)
  add_fuzz_target(keys_fuzz 256 10 SOURCES keys_fuzz.cpp LIBS kavroobj ${REGINA_LIB})
endif()

# Stands for a serial driver's transition counters in the serial-line test.
add_library(keys_serialshim SHARED keys_serialshim.cpp)
target_compile_definitions(keys_test PRIVATE
  KEYS_SERIALSHIM="$<TARGET_FILE:keys_serialshim>")
add_dependencies(keys_test keys_serialshim)

# The library in bad weather: hang-ups, stuck ports, signals, floods, two
# scripts on one terminal, extended key reports, a UTF-8 console.
add_executable(keys_weather_test keys_weather_test.cpp)
target_link_libraries(keys_weather_test PRIVATE rexxsupport GTest::gtest_main)
target_compile_definitions(keys_weather_test PRIVATE REGINA_PATH="${REGINA}")
add_dependencies(keys_weather_test kavro)
gtest_discover_tests(keys_weather_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
