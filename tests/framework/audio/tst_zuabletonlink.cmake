# The busy-mutex case holds the request mutex from a second thread.
set_tests_properties(${TEST_NAME} PROPERTIES LABELS concurrency)
