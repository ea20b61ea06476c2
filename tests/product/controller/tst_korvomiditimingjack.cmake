# The test plays and listens with a JACK client of its own.
target_link_libraries(${TEST_NAME} PRIVATE jack)
# The controller registers its service: the fake DNS-SD library takes it.
include(${PROJECT_SOURCE_DIR}/tests/support/FakeDnsSd.cmake)
korvo_jack_test(${TEST_NAME})
# It measures timing on a server without real-time priority: tests running
# beside it hold up the server's cycles and the program's alike.
set_tests_properties(${TEST_NAME} PROPERTIES RUN_SERIAL TRUE)
