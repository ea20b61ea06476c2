# Renders all 445 factory patches; slow under the sanitizers. The work is
# split into tests that run side by side: this one measures the library once
# for the checks that compare patches with each other (they need it whole:
# the longest part), the full chords and the repeated notes, most of the
# rendering, are dealt out to the shards, and each bank's held notes (which
# compare patches within the bank) are a test of their own. QtTest's own
# limit per test function (5 minutes) is raised to just under CTest's. COST
# starts the long ones first.
set(korvo_factory_shards 6)
set(korvo_factory_environment
  "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software${korvo_test_sanitizer_environment};QTEST_FUNCTION_TIMEOUT=1150000")
set_tests_properties(${TEST_NAME} PROPERTIES TIMEOUT 1200 COST 50
  ENVIRONMENT "${korvo_factory_environment};KORVO_FACTORY_SHARD=none")
foreach(shard RANGE 1 ${korvo_factory_shards})
  math(EXPR index "${shard} - 1")
  add_test(NAME ${TEST_NAME}_shard${shard} COMMAND ${TEST_NAME}
    everyPatchKeepsHeadroomWithEveryVoice repeatedNotesKeepHeadroom)
  set_tests_properties(${TEST_NAME}_shard${shard} PROPERTIES TIMEOUT 1200 COST 35
    ENVIRONMENT "${korvo_factory_environment};KORVO_FACTORY_SHARD=${index}/${korvo_factory_shards}")
endforeach()
foreach(bank factory factory_expansion brevantis quillora_vol_one quillora_vol_two)
  add_test(NAME ${TEST_NAME}_${bank} COMMAND ${TEST_NAME} everyPatchSounds:${bank})
  set_tests_properties(${TEST_NAME}_${bank} PROPERTIES TIMEOUT 1200 COST 30
    ENVIRONMENT "${korvo_factory_environment}")
endforeach()
# The loudest voicings the generator found are read from the source tree.
target_compile_definitions(${TEST_NAME} PRIVATE KORVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
