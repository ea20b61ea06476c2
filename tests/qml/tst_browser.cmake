target_compile_definitions(${TEST_NAME} PRIVATE KORVO_QML_TESTS="${CMAKE_CURRENT_SOURCE_DIR}/qml/browser")
