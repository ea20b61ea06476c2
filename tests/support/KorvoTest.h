#pragma once

#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QGuiApplication>
#include <QtTest>

// Like QTEST_MAIN, but every test executable runs in its own isolated HOME
// with the offscreen platform.
#define KORVO_TEST_MAIN(TestClass) KORVO_TEST_MAIN_ENTERING(TestClass, (void)0)

// The same, with `enter` run first (e.g. re-running the test in a private
// namespace, see NetworkNamespace.h and JackDummyServer.h).
#define KORVO_TEST_MAIN_ENTERING(TestClass, enter)                  \
    int main(int argc, char** argv)                                 \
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
    int main(int argc, char** argv)                                 \
    {                                                               \
        TestEnvironment korvoTestEnvironment;                       \
        TestClass tc;                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                  \
        return QTest::qExec(&tc, argc, argv);                       \
    }
