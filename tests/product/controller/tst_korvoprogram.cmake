# Listens on the real remote-control port.
set_tests_properties(${TEST_NAME} PROPERTIES RESOURCE_LOCK port19002)
