# Change notes arrive on the back end's threads while managers come and go:
# run under ThreadSanitizer.
set_tests_properties(${TEST_NAME} PROPERTIES LABELS concurrency)
