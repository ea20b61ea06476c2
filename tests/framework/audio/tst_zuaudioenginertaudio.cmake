# The end-to-end test listens to the stream with a JACK client of its own.
target_link_libraries(${TEST_NAME} PRIVATE jack)
korvo_jack_test(${TEST_NAME})
