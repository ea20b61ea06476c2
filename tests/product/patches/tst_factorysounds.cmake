# Renders all 445 factory patches four ways; slow under the sanitizers.
set_tests_properties(${TEST_NAME} PROPERTIES TIMEOUT 1200)
