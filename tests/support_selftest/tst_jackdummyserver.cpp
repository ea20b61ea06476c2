#include "JackDummyServer.h"
#include "KorvoTest.h"

class TestJackDummyServer : public QObject
{
    Q_OBJECT

private slots:
    void startsAndStops()
    {
        if (!JackDummyServer::available())
            QSKIP("jackd is not installed");
        JackDummyServer server;
        QVERIFY2(server.start(44100, 256), qPrintable(server.errorString()));
        QProcess lsp;
        lsp.start("jack_lsp", {"-s", server.name()});
        QVERIFY(lsp.waitForFinished(5000));
        const QByteArray ports = lsp.readAll();
        QVERIFY2(ports.contains("system:playback_1"), ports.constData());
        server.stop();
    }
};

KORVO_TEST_MAIN_PRIVATE_SHM(TestJackDummyServer)
#include "tst_jackdummyserver.moc"
