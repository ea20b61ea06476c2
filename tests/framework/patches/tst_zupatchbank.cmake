# The banks' read-ahead parses on a thread of its own: run under ThreadSanitizer.
set_tests_properties(${TEST_NAME} PROPERTIES LABELS concurrency)
