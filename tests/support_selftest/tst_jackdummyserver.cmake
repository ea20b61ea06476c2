# JACK clients of one user share a metadata database in /dev/shm, whatever
# their server: where a test cannot have a /dev/shm of its own, one JACK test
# at a time.
set_tests_properties(${TEST_NAME} PROPERTIES RESOURCE_LOCK jack)
