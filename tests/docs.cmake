# The shell examples of the README and of docs/ run as written.
add_test(NAME DocsExamples
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/docs_examples.sh
                 ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} "${sanitizer_preload}")
set_tests_properties(DocsExamples PROPERTIES TIMEOUT 600)
