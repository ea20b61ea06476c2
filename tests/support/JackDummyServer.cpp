#include "JackDummyServer.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

bool JackDummyServer::available()
{
    return !QStandardPaths::findExecutable("jackd").isEmpty();
}

JackDummyServer::~JackDummyServer()
{
    stop();
}

bool JackDummyServer::start(int rate, int frames)
{
    // Unique per start, not only per process: a pid comes round again, and a
    // server of an earlier run may have left its files in /dev/shm.
    m_name = QString("korvo-test-%1-%2")
                 .arg(QCoreApplication::applicationPid())
                 .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    qputenv("JACK_DEFAULT_SERVER", m_name.toUtf8());
    qputenv("JACK_NO_AUDIO_RESERVATION", "1");

    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start("jackd", {"--no-realtime", "-n", m_name, "-d", "dummy", "-r", QString::number(rate),
                              "-p", QString::number(frames)});
    if (!m_process.waitForStarted(5000)) {
        m_error = "jackd did not start: " + m_process.errorString();
        return false;
    }
    // jack_wait -c asks the server whether it runs; poll until it answers.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (m_process.state() != QProcess::Running) {
            m_error = "jackd exited: " + QString::fromLocal8Bit(m_process.readAll());
            return false;
        }
        QProcess probe;
        probe.start("jack_wait", {"-c", "-s", m_name});
        if (probe.waitForFinished(2000) && probe.readAll().trimmed() == "running")
            return true;
        QThread::msleep(100);
    }
    // jackd's own words say why, e.g. a registry full of servers that were
    // killed without cleaning up after themselves.
    m_error = "jackd did not answer: " + QString::fromLocal8Bit(m_process.readAll()).trimmed();
    stop();
    return false;
}

void JackDummyServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}
