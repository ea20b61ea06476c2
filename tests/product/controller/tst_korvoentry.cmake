target_link_libraries(${TEST_NAME} PRIVATE Qt5::GuiPrivate)
# The controller registers its service: the fake DNS-SD library takes it.
include(${PROJECT_SOURCE_DIR}/tests/support/FakeDnsSd.cmake)
