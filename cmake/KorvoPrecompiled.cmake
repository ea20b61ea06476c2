# A test's compile is mostly parsing QtTest, QtCore and the standard headers
# before its own few hundred lines: the tests, the benchmarks and their
# support compile those once (korvo_test_support's) and reuse them, since
# they share one set of compile flags. The program's own sources gain too
# little from it with GCC (loading the large header costs about what it
# saves), so they compile without.
option(KORVO_PRECOMPILE "precompile the headers every test includes" ON)
set(KORVO_TEST_PRECOMPILED_HEADERS
  <QtTest> <QSignalSpy> <QGuiApplication> <QJsonObject> <QJsonArray> <QJsonDocument>
  <QTemporaryDir> <QDir> <QFile>
  <algorithm> <atomic> <cmath> <cstring> <functional> <memory> <mutex> <thread> <vector>)

# korvo_precompile_tests(target): its own; korvo_precompile_tests(target
# donor): the donor's (the flags must be the same).
function(korvo_precompile_tests target)
  if(NOT KORVO_PRECOMPILE)
    return()
  endif()
  if(ARGC GREATER 1)
    target_precompile_headers(${target} REUSE_FROM ${ARGV1})
    # A test includes its own moc output; the file moc leaves besides is
    # empty, and loading the headers would be most of its compile.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
      PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  else()
    target_precompile_headers(${target} PRIVATE ${KORVO_TEST_PRECOMPILED_HEADERS})
  endif()
endfunction()
