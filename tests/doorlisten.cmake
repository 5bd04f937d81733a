# The door server: its logic without sockets, and end to end.
add_executable(doorlisten_unit ${CMAKE_CURRENT_SOURCE_DIR}/doorlisten_unit.cpp)
target_link_libraries(doorlisten_unit PRIVATE doorlogic testsupport GTest::gtest_main)
gtest_discover_tests(doorlisten_unit)

if(BUILD_FUZZERS)
  # The telnet parser and the key translator together, through the relay.
  add_fuzz_target(doorlisten_fuzz 512 10 SOURCES doorlisten_fuzz.cpp LIBS doorlogic)
  # The RLogin first packet and window control, the PROXY header.
  add_fuzz_target(doorprotocols_fuzz 1200 10 SOURCES doorprotocols_fuzz.cpp LIBS doorlogic)
  # Door output made UTF-8: the fast path against the byte-at-a-time one.
  add_fuzz_target(doorcharset_fuzz 4096 10 SOURCES doorcharset_fuzz.cpp LIBS doorlogic)
endif()

add_executable(doorlisten_e2e ${CMAKE_CURRENT_SOURCE_DIR}/doorlisten_e2e.cpp)
target_link_libraries(doorlisten_e2e PRIVATE doorsupport GTest::gtest_main)
gtest_discover_tests(doorlisten_e2e DISCOVERY_TIMEOUT 30)

# The demo door through the real telnet client in tmux, and doors started by
# regina next to the sysop's terminal.
find_program(TELNET telnet REQUIRED)
add_executable(doorlisten_telnet ${CMAKE_CURRENT_SOURCE_DIR}/doorlisten_telnet.cpp)
target_link_libraries(doorlisten_telnet PRIVATE doorsupport GTest::gtest_main)
foreach(t doorlisten_telnet doorlisten_e2e)
  target_compile_definitions(${t} PRIVATE
    TELNET_PATH="${TELNET}" REGINA_PATH="${REGINA}"
    DOORSCRIPT="${PROJECT_SOURCE_DIR}/examples/door.rexx")
endforeach()
gtest_discover_tests(doorlisten_telnet DISCOVERY_TIMEOUT 30)

# SSH callers through the OpenSSH client in tmux.
find_program(SSH ssh REQUIRED)
find_program(SSHKEYGEN ssh-keygen REQUIRED)
find_library(CRYPT_TEST_LIB crypt REQUIRED)
add_executable(doorlisten_ssh ${CMAKE_CURRENT_SOURCE_DIR}/doorlisten_ssh.cpp)
target_link_libraries(doorlisten_ssh PRIVATE doorsupport GTest::gtest_main ${CRYPT_TEST_LIB})
target_compile_definitions(doorlisten_ssh PRIVATE
  SSH_PATH="${SSH}" SSHKEYGEN_PATH="${SSHKEYGEN}" REGINA_PATH="${REGINA}"
  DOORSCRIPT="${PROJECT_SOURCE_DIR}/examples/door.rexx")
gtest_discover_tests(doorlisten_ssh DISCOVERY_TIMEOUT 30)

# The config file and the address texts.
add_executable(doorlisten_config ${CMAKE_CURRENT_SOURCE_DIR}/doorlisten_config.cpp)
target_link_libraries(doorlisten_config PRIVATE doorlogic GTest::gtest_main)
gtest_discover_tests(doorlisten_config)

# The RLogin and PROXY protocols without sockets.
add_executable(doorlisten_protocols ${CMAKE_CURRENT_SOURCE_DIR}/doorlisten_protocols.cpp)
target_link_libraries(doorlisten_protocols PRIVATE doorlogic testsupport GTest::gtest_main)
gtest_discover_tests(doorlisten_protocols)

# The door server for many doors: config, menu, RLogin, PROXY through haproxy,
# who/spy/kick, the log's reasons.
find_program(HAPROXY haproxy PATHS /usr/sbin REQUIRED)
add_executable(doorlisten_doors ${CMAKE_CURRENT_SOURCE_DIR}/doorlisten_doors.cpp)
target_link_libraries(doorlisten_doors PRIVATE doorsupport GTest::gtest_main)
target_compile_definitions(doorlisten_doors PRIVATE
  TELNET_PATH="${TELNET}" HAPROXY_PATH="${HAPROXY}" DOORLISTEN_PATH="$<TARGET_FILE:doorlisten>"
  EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
gtest_discover_tests(doorlisten_doors DISCOVERY_TIMEOUT 30)

# The door server under attack: floods, callers who stop reading, guessers.
# The limits' case waits for a limit of a minute.
add_executable(doorlisten_attack ${CMAKE_CURRENT_SOURCE_DIR}/doorlisten_attack.cpp)
target_link_libraries(doorlisten_attack PRIVATE doorsupport doorlogic GTest::gtest_main)
target_compile_definitions(doorlisten_attack PRIVATE SSH_PATH="${SSH}")
gtest_discover_tests(doorlisten_attack DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 150)
