include(${PROJECT_SOURCE_DIR}/tests/support/FakeDnsSd.cmake)
# One case listens on the real service port.
set_tests_properties(${TEST_NAME} PROPERTIES RESOURCE_LOCK port19002)
