# Browser callers of the door server: the HTTP and WebSocket logic without
# sockets, and its fuzz target.
add_executable(web_unit ${CMAKE_CURRENT_SOURCE_DIR}/web_unit.cpp)
target_link_libraries(web_unit PRIVATE doorlogic testsupport GTest::gtest_main)
gtest_discover_tests(web_unit)

if(BUILD_FUZZERS)
  # A request head, then WebSocket frames in chunks.
  add_fuzz_target(web_fuzz 1024 10 SOURCES web_fuzz.cpp LIBS doorlogic)
endif()

# The demo door and the page in a real browser: Debian's chromium, headless,
# driven by puppeteer-core (node_modules, from the committed lock file); and
# behind Debian's nginx as the example in contrib/ sets it up.
find_program(NODE node REQUIRED)
find_program(CHROMIUM chromium REQUIRED)
find_program(NGINX nginx PATHS /usr/sbin REQUIRED)
add_test(NAME web_browser COMMAND ${NODE} --test --test-concurrency=1 ${CMAKE_CURRENT_SOURCE_DIR}/web_browser.mjs)
set_tests_properties(web_browser PROPERTIES TIMEOUT 240 ENVIRONMENT
  "DOORLISTEN=$<TARGET_FILE:doorlisten>;REGINA=${REGINA};DOORSCRIPT=${PROJECT_SOURCE_DIR}/examples/door.rexx;KAVRO_LIBDIR=$<TARGET_FILE_DIR:kavro>;CHROMIUM=${CHROMIUM};SANITIZER_PRELOAD=${sanitizer_preload};NGINX=${NGINX};CONTRIB=${PROJECT_SOURCE_DIR}/contrib")
