# The hand-written client keeps its own deflate streams.
target_link_libraries(${TEST_NAME} PRIVATE ZLIB::ZLIB)
