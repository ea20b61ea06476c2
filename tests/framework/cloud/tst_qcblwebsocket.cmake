# Not in the thread sanitizer run: the socket's thread and the replicator talk
# through Qt's queued calls, whose hand-over inside the system's Qt the
# sanitizer cannot see, so every queued payload reads as a race.
