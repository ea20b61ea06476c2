# Renders all 445 factory patches; slow under the sanitizers.
set_tests_properties(${TEST_NAME} PROPERTIES TIMEOUT 1200)
