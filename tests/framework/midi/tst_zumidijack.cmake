korvo_jack_test(${TEST_NAME})
