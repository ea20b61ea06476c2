# The program listens to its own stream with a JACK client of the test's.
target_link_libraries(${TEST_NAME} PRIVATE jack)
# The controller registers its service: the fake DNS-SD library takes it.
include(${PROJECT_SOURCE_DIR}/tests/support/FakeDnsSd.cmake)
korvo_jack_test(${TEST_NAME})
