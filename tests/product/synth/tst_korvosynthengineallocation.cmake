# The test replaces the global operator new, for its whole process: an
# executable of its own, so that no other test runs on it.
