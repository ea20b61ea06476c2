#pragma once

#include <QProcess>
#include <QString>

// A private X server without a screen (Xvfb), for the tests and benchmarks
// that draw the program's window on a real display. Stopped by its pid.
class XvfbServer
{
public:
    static bool available();

    XvfbServer() = default;
    ~XvfbServer();

    // Starts Xvfb on a free display and waits until it takes clients.
    // Returns false (with errorString()) when it did not.
    bool start(const QString& screen = QStringLiteral("1280x1024x24"));
    void stop();

    // ":N", for DISPLAY.
    QString display() const { return m_display; }
    qint64 pid() const { return m_process.processId(); }
    QString errorString() const { return m_error; }

private:
    QProcess m_process;
    QString m_display;
    QString m_error;
};
