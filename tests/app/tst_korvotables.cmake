# The tables the build links into the program.
target_link_libraries(${TEST_NAME} PRIVATE korvo_tables)
