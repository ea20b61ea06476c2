#pragma once

#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QGuiApplication>
#include <QtTest>

// Like QTEST_MAIN, but every test executable runs in its own isolated HOME
// with the offscreen platform.
#define KORVO_TEST_MAIN(TestClass)                                  \
    int main(int argc, char** argv)                                 \
    {                                                               \
        TestEnvironment korvoTestEnvironment;                       \
        QGuiApplication app(argc, argv);                            \
        app.setAttribute(Qt::AA_Use96Dpi, true);                    \
        TestClass tc;                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                  \
        return QTest::qExec(&tc, argc, argv);                       \
    }
