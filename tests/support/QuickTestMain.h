#pragma once

class QObject;

// Runs the QtQuickTest cases of `sourceDir` as quick_test_main_with_setup
// does, and fails the run when anything logs a warning (or worse) while the
// cases load and run: a QML warning is a fault of a document even when
// every check passes. Each warning is listed at the end with the test
// function it came in.
//
// `setup` may have the usual applicationAvailable(), qmlEngineAvailable(
// QQmlEngine*) and cleanupTestCase() slots; they are called as QtQuickTest
// would call them.
int korvoQuickTestMain(int argc, char** argv, const char* name, const char* sourceDir, QObject* setup);
