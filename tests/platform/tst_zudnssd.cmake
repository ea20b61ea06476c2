include(${PROJECT_SOURCE_DIR}/tests/support/FakeDnsSd.cmake)
