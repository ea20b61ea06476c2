#include "XvfbServer.h"

#include <QStandardPaths>

bool XvfbServer::available()
{
    return !QStandardPaths::findExecutable("Xvfb").isEmpty();
}

XvfbServer::~XvfbServer()
{
    stop();
}

bool XvfbServer::start(const QString& screen)
{
    // -displayfd picks a free display and writes its number once the server
    // accepts connections.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start("Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
    if (!m_process.waitForStarted(5000)) {
        m_error = "Xvfb did not start: " + m_process.errorString();
        return false;
    }
    QByteArray number;
    while (!number.contains('\n')) {
        if (!m_process.waitForReadyRead(10000)) {
            m_error = "Xvfb gave no display: " + QString::fromLocal8Bit(m_process.readAllStandardError());
            stop();
            return false;
        }
        number += m_process.readAllStandardOutput();
    }
    m_display = ":" + QString::fromLatin1(number.trimmed());
    return true;
}

void XvfbServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}
