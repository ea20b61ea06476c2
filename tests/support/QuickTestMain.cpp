#include "QuickTestMain.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QMetaObject>
#include <QQmlEngine>
#include <QStringList>
#include <QThread>
#include <QtQuickTest>
#include <QtTest>
#include <QtTest/private/qtestlog_p.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace {
std::mutex g_mutex;
QStringList g_warnings;
// Where each line goes on to: the test logger once it runs, else Qt's own.
QtMessageHandler g_next = nullptr;
QtMessageHandler g_fallback = nullptr;
thread_local bool t_forwarding = false;

bool onGuiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void record(const QString& message)
{
    QString where;
    if (onGuiThread()) {
        if (const char* function = QTest::currentTestFunction()) {
            const char* tag = QTest::currentDataTag();
            where = QStringLiteral("%1(%2): ").arg(QString::fromUtf8(function), tag ? QString::fromUtf8(tag) : QString());
        }
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_warnings.append(where + message);
}

void watch(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QtMessageHandler next = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        next = g_next;
    }
    const bool warning = type != QtDebugMsg && type != QtInfoMsg;
    // Once stopped, the test logger hands lines back to the handler it
    // replaced, this one: a line coming back goes to Qt's.
    if (t_forwarding) {
        g_fallback(type, context, message);
        return;
    }
    if (!next) {
        g_fallback(type, context, message);
        if (warning)
            record(message);
        return;
    }
    // A line a case announced with ignoreWarning() is taken off the
    // logger's list of expected lines: that one is no fault.
    const bool guiThread = onGuiThread();
    const int expectedBefore = guiThread ? QTestLog::unhandledIgnoreMessages() : 0;
    t_forwarding = true;
    next(type, context, message);
    t_forwarding = false;
    const bool expected = guiThread && QTestLog::unhandledIgnoreMessages() < expectedBefore;
    if (warning && !expected)
        record(message);
}

// The test logger installs its handler over this one when it starts, and
// passes nothing on while it logs; so it starts here, as a case would start
// it (once per run), and this handler goes back on top of it.
void startLoggingBelow(QQmlEngine* engine)
{
    static bool started = false;
    if (started)
        return;
    started = true;
    QQmlComponent component(engine);
    component.setData("import QtTest 1.1\nTestResult {}", QUrl());
    std::unique_ptr<QObject> result(component.create());
    if (!result || !QMetaObject::invokeMethod(result.get(), "startLogging"))
        qFatal("QtQuickTest's test logger did not start: %s", qPrintable(component.errorString()));
    const QtMessageHandler logger = qInstallMessageHandler(watch);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_next = logger;
}

class WarningWatch : public QObject
{
    Q_OBJECT

public:
    explicit WarningWatch(QObject* setup)
        : m_setup(setup)
    {
    }

public slots:
    void applicationAvailable() { forward("applicationAvailable()"); }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        startLoggingBelow(engine);
        forward("qmlEngineAvailable(QQmlEngine*)", Q_ARG(QQmlEngine*, engine));
    }

    void cleanupTestCase() { forward("cleanupTestCase()"); }

private:
    void forward(const char* signature, QGenericArgument argument = QGenericArgument())
    {
        if (!m_setup || m_setup->metaObject()->indexOfMethod(signature) < 0)
            return;
        const QByteArray name = QByteArray(signature).left(QByteArray(signature).indexOf('('));
        QMetaObject::invokeMethod(m_setup, name.constData(), Qt::DirectConnection, argument);
    }

    QObject* m_setup;
};
} // namespace

int korvoQuickTestMain(int argc, char** argv, const char* name, const char* sourceDir, QObject* setup)
{
    g_fallback = qInstallMessageHandler(watch);
    WarningWatch warningWatch(setup);
    int code = quick_test_main_with_setup(argc, argv, name, sourceDir, &warningWatch);
    qInstallMessageHandler(g_fallback);

    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_warnings.isEmpty()) {
        std::fprintf(stderr, "FAIL!  : %s logged %d warning(s):\n", name, int(g_warnings.size()));
        for (const QString& warning : qAsConst(g_warnings))
            std::fprintf(stderr, "    %s\n", qPrintable(warning));
        code = qMax(code, 1);
    }
    return code;
}

#include "QuickTestMain.moc"
