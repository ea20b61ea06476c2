# The test plays and listens with JACK clients of its own.
target_link_libraries(${TEST_NAME} PRIVATE jack)
# The controller registers its service: the fake DNS-SD library takes it.
include(${PROJECT_SOURCE_DIR}/tests/support/FakeDnsSd.cmake)
# JACK clients of one user share a metadata database in /dev/shm, whatever
# their server: where a test cannot have a /dev/shm of its own, one JACK test
# at a time.
set_tests_properties(${TEST_NAME} PROPERTIES RESOURCE_LOCK jack)
