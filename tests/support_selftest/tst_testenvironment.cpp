#include "FakeMidiBackend.h"
#include "KorvoTest.h"
#include "OfflineAudioEngine.h"
#include "ZuAudioEngineRtAudio.h"
#include "ZuAudioManager.h"
#include "ZuMidiBackend.h"
#include "ZuMidiManager.h"

#include <QProcess>

#include <cstring>

namespace {
const char* const kChildFlag = "--build-real";

// Run as a child: builds the real back end it is told to, as a careless
// test would.
int buildRealBackend(const char* which)
{
    TestEnvironment environment;
    if (std::strcmp(which, "audio") == 0) {
        ZuAudioManager manager(nullptr, ZuAudioHost::Standalone, 44100, 512, &ZuAudioManager::createRtAudioEngine);
    } else {
        ZuMidiBackend::rtMidi()->portNames(0);
    }
    return 0;
}
}

class TestTestEnvironment : public QObject
{
    Q_OBJECT

private slots:
    // What a controller builds without being told gets no sound server.
    void managersGetTheFakeBackends()
    {
        ZuAudioManager audio;
        QVERIFY(dynamic_cast<OfflineAudioEngine*>(audio.engine()));
        ZuMidiManager midi;
        QVERIFY(dynamic_cast<FakeMidiBackend*>(midi.backend()));
    }

    void realBackendEndsTheTest_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("library");
        QTest::newRow("audio engine") << "audio" << "RtAudio";
        QTest::newRow("MIDI back end") << "midi" << "RtMidi";
    }

    void realBackendEndsTheTest()
    {
        QFETCH(QString, which);
        QFETCH(QString, library);
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {kChildFlag, which});
        QVERIFY(child.waitForFinished(30000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY2(output.contains(library + " was reached by a test that did not ask for it"), qPrintable(output));
    }
};

// A child started with kChildFlag builds the back end and ends there.
KORVO_TEST_MAIN_ENTERING(TestTestEnvironment,
                         if (argc == 3 && std::strcmp(argv[1], kChildFlag) == 0) return buildRealBackend(argv[2]))

#include "tst_testenvironment.moc"
