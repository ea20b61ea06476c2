# One thread per socket: run under ThreadSanitizer.
set_tests_properties(${TEST_NAME} PROPERTIES LABELS concurrency)
