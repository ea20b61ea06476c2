# The end-to-end test listens to the stream with a JACK client of its own.
# Alone, so that the non-real-time server is not starved by the other tests.
target_link_libraries(${TEST_NAME} PRIVATE jack)
set_tests_properties(${TEST_NAME} PROPERTIES RUN_SERIAL TRUE)
