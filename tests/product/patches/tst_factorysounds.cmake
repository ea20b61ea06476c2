# Renders all 445 factory patches; slow under the sanitizers. The work is
# split into tests that run side by side: the shards measure the full chords,
# the repeated notes, how each patch falls silent, and their part of the
# library, which they hand on (a folder CTest empties first) to this one,
# which compares patches with each other (they need the library whole); each
# bank's held notes (which compare patches within the bank) are a test of
# their own. QtTest's own limit per test function (5 minutes) is raised to
# just under CTest's. COST starts the long ones first.
set(korvo_factory_shards 12)
set(korvo_factory_environment
  "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software${korvo_test_sanitizer_environment};QTEST_FUNCTION_TIMEOUT=1150000")
set(korvo_factory_handover ${CMAKE_CURRENT_BINARY_DIR}/${TEST_NAME}_handover)
add_test(NAME ${TEST_NAME}_handover COMMAND ${CMAKE_COMMAND} -E rm -rf ${korvo_factory_handover})
set_tests_properties(${TEST_NAME}_handover PROPERTIES FIXTURES_SETUP factory_handover_empty)
set_tests_properties(${TEST_NAME} PROPERTIES TIMEOUT 1200 COST 20 FIXTURES_REQUIRED factory_handover
  ENVIRONMENT "${korvo_factory_environment};KORVO_FACTORY_SHARD=none;KORVO_FACTORY_HANDOVER=${korvo_factory_handover}")
foreach(shard RANGE 1 ${korvo_factory_shards})
  math(EXPR index "${shard} - 1")
  add_test(NAME ${TEST_NAME}_shard${shard} COMMAND ${TEST_NAME}
    everyPatchKeepsHeadroomWithEveryVoice repeatedNotesKeepHeadroom measureTheLibrary
    everyPatchFallsSilentAndRests)
  set_tests_properties(${TEST_NAME}_shard${shard} PROPERTIES TIMEOUT 1200 COST 50
    FIXTURES_REQUIRED factory_handover_empty FIXTURES_SETUP factory_handover
    ENVIRONMENT "${korvo_factory_environment};KORVO_FACTORY_SHARD=${index}/${korvo_factory_shards};KORVO_FACTORY_HANDOVER=${korvo_factory_handover}")
endforeach()
foreach(bank factory factory_expansion brevantis quillora_vol_one quillora_vol_two)
  add_test(NAME ${TEST_NAME}_${bank} COMMAND ${TEST_NAME} everyPatchSounds:${bank})
  set_tests_properties(${TEST_NAME}_${bank} PROPERTIES TIMEOUT 1200 COST 30
    ENVIRONMENT "${korvo_factory_environment}")
endforeach()
# The loudest voicings the generator found are read from the source tree.
target_compile_definitions(${TEST_NAME} PRIVATE KORVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
