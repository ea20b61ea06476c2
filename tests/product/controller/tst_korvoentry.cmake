target_link_libraries(${TEST_NAME} PRIVATE Qt5::GuiPrivate)
