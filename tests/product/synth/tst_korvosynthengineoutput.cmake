target_compile_definitions(${TEST_NAME} PRIVATE KORVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
