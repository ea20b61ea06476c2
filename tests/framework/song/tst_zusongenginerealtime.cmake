# The test stands in for the C library's allocator, for its whole process:
# an executable of its own, so that no other test runs on it.
