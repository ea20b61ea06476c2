# JACK clients of one user share a metadata database, whatever their server:
# one JACK test at a time.
set_tests_properties(${TEST_NAME} PROPERTIES RESOURCE_LOCK jack)
