# Renders all 445 factory patches; slow under the sanitizers. The full
# chords (most of the rendering) run in eight shards side by side: this test
# takes the first, seven more tests the others. QtTest's own limit per test
# function (5 minutes) is raised to just under CTest's.
set(korvo_factory_shards 8)
set(korvo_factory_environment "QTEST_FUNCTION_TIMEOUT=1150000")
set_tests_properties(${TEST_NAME} PROPERTIES TIMEOUT 1200)
set_property(TEST ${TEST_NAME} APPEND PROPERTY ENVIRONMENT
  "${korvo_factory_environment};KORVO_FACTORY_SHARD=0/${korvo_factory_shards}")
math(EXPR korvo_factory_last "${korvo_factory_shards} - 1")
foreach(shard RANGE 1 ${korvo_factory_last})
  add_test(NAME ${TEST_NAME}_shard${shard} COMMAND ${TEST_NAME} everyPatchKeepsHeadroomWithEveryVoice)
  set_tests_properties(${TEST_NAME}_shard${shard} PROPERTIES TIMEOUT 1200
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software${korvo_test_sanitizer_environment};${korvo_factory_environment};KORVO_FACTORY_SHARD=${shard}/${korvo_factory_shards}")
endforeach()
