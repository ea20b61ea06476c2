target_compile_definitions(${TEST_NAME} PRIVATE KORVO_QML_TESTS="${CMAKE_CURRENT_SOURCE_DIR}/qml/mainview")
# The longest of the window's tests starts among the first.
set_tests_properties(${TEST_NAME} PROPERTIES COST 55)
