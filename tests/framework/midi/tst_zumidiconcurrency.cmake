# Input threads, scans and clock out at once: run under ThreadSanitizer.
set_tests_properties(${TEST_NAME} PROPERTIES LABELS concurrency)
