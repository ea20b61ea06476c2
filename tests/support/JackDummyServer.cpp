#include "JackDummyServer.h"

#include "PrivateNamespace.h"
#include "ZuJackClients.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>

void JackDummyServer::ServerProcess::setupChildProcess()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

bool JackDummyServer::available()
{
    return !QStandardPaths::findExecutable("jackd").isEmpty();
}

void JackDummyServer::enterPrivateShm(int argc, char** argv)
{
    static const char* const flagSets[] = {"-m", "-rm"};
    PrivateNamespace::reexec("KORVO_PRIVATE_SHM", flagSets, 2,
                             "mount -t tmpfs -o mode=1777 korvo-shm /dev/shm 2>/dev/null; exec \"$0\" \"$@\"",
                             argc, argv);
}

JackDummyServer::~JackDummyServer()
{
    stop();
}

QString JackDummyServer::output()
{
    return QString::fromLocal8Bit(m_process.readAll()).trimmed();
}

void JackDummyServer::chooseName()
{
    // Unique per start, not only per process: a pid comes round again, and a
    // server of an earlier run may have left its files in /dev/shm.
    m_name = QString("korvo-test-%1-%2")
                 .arg(QCoreApplication::applicationPid())
                 .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    qputenv("JACK_DEFAULT_SERVER", m_name.toUtf8());
    qputenv("JACK_NO_AUDIO_RESERVATION", "1");
}

bool JackDummyServer::start(int rate, int frames)
{
    chooseName();
    return startAgain(rate, frames);
}

bool JackDummyServer::startAgain(int rate, int frames)
{
    if (m_name.isEmpty())
        chooseName();
    m_error.clear();

    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start("jackd", {"--no-realtime", "-n", m_name, "-d", "dummy", "-r", QString::number(rate),
                              "-p", QString::number(frames)});
    if (!m_process.waitForStarted(5000)) {
        m_error = "jackd did not start: " + m_process.errorString();
        return false;
    }
    // jack_wait -c asks the server whether it runs; poll until it answers.
    // A loaded machine can take its time, so the bound is generous; it is
    // only reached when the server will not come up at all.
    QString said;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        QProcess probe;
        probe.start("jack_wait", {"-c", "-s", m_name});
        if (probe.waitForFinished(5000) && probe.readAll().trimmed() == "running")
            return true;
        // Waiting on the server's output both paces the loop and collects
        // what it says, for the error below.
        m_process.waitForReadyRead(100);
        said += output();
        if (m_process.state() != QProcess::Running) {
            m_error = "jackd exited: " + said;
            return false;
        }
        if (said.contains("Failed to open server"))
            break;
    }
    // jackd's own words say why, e.g. "Too many servers already active".
    m_error = "jackd did not answer: " + said;
    stop();
    return false;
}

void JackDummyServer::end(int signal)
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), signal);
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    awaitProgramClientsClosed();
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
    awaitProgramClientsClosed();
}

void JackDummyServer::awaitProgramClientsClosed()
{
    // Once a server has gone, the next client open in the process frees the
    // clients of it left open: the program closes its own first, told on its
    // event loop, and the test's clients open after that.
    QElapsedTimer clock;
    clock.start();
    while (ZuJackClients::openClients() > 0 && clock.elapsed() < 10000)
        QTest::qWait(10);
}
