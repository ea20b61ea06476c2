# The activity lamp is lit from an input thread: run under ThreadSanitizer.
set_tests_properties(${TEST_NAME} PROPERTIES LABELS concurrency)
