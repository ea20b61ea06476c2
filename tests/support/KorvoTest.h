#pragma once

#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QGuiApplication>
#include <QtTest>

// The entry of a test. A grouped build (KORVO_TEST_GROUPED, see
// tests/CMakeLists.txt) compiles the tests of a folder into one executable:
// there each test registers the function below under its source file's name,
// and the group's main (tests/support/group/KorvoTestGroupMain.cpp) runs the one the
// executable was started as.
#ifdef KORVO_TEST_GROUPED
using KorvoTestRun = int (*)(int argc, char** argv);
bool korvoRegisterTest(const char* sourceFile, KorvoTestRun run);
#define KORVO_TEST_ENTRY(TestClass)                                          \
    static int korvoRun##TestClass(int argc, char** argv);                   \
    [[maybe_unused]] static const bool korvoRegistered##TestClass =          \
        korvoRegisterTest(__FILE__, &korvoRun##TestClass);                   \
    static int korvoRun##TestClass(int argc, char** argv)
#else
#define KORVO_TEST_ENTRY(TestClass) int main(int argc, char** argv)
#endif

// Like QTEST_MAIN, but every test executable runs in its own isolated HOME
// with the offscreen platform.
#define KORVO_TEST_MAIN(TestClass) KORVO_TEST_MAIN_ENTERING(TestClass, (void)0)

// The same, with `enter` run first (e.g. re-running the test in a private
// namespace, see NetworkNamespace.h and JackDummyServer.h).
#define KORVO_TEST_MAIN_ENTERING(TestClass, enter)                  \
    KORVO_TEST_ENTRY(TestClass)                                     \
    {                                                               \
        enter;                                                      \
        TestEnvironment korvoTestEnvironment;                       \
        QGuiApplication app(argc, argv);                            \
        app.setAttribute(Qt::AA_Use96Dpi, true);                    \
        TestClass tc;                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                  \
        return QTest::qExec(&tc, argc, argv);                       \
    }

// For tests whose code under test creates the application object itself:
// the same isolation, but no application around the test functions.
#define KORVO_TEST_APPLESS_MAIN(TestClass)                          \
    KORVO_TEST_ENTRY(TestClass)                                     \
    {                                                               \
        TestEnvironment korvoTestEnvironment;                       \
        TestClass tc;                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                  \
        return QTest::qExec(&tc, argc, argv);                       \
    }
