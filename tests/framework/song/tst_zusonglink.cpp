#include "FakeClock.h"
#include "KorvoTest.h"
#include "NetworkNamespace.h"
#include "SongFixture.h"
#include "ZuAudioHost.h"

#include <QSignalSpy>

// Under Link the song holds its steps until a Link bar begins. Enabling
// Link opens the session's sockets, so this runs in a private network.
class TestZuSongLink : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (!NetworkNamespace::isolated())
            QSKIP(qPrintable("Link sessions need a private network namespace: " + NetworkNamespace::reason()));
    }

    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void playbackWaitsForTheBar()
    {
        ZuAudioHost host;
        ZuSong song;
        FakeClock clock;
        buildGrid(song, 1, 1);
        ZuClip* clip = addClip(song.tracks().first()->slotAt(0));
        song.engine()->setClock(&clock);
        song.setHost(&host);
        host.setClockSource(ZuAudioHost::AbletonLink);
        QSignalSpy bang(&song, &ZuSong::bang);

        song.tracks().first()->slotAt(0)->fire();
        QVERIFY(song.waitingForBar());
        float buffer[2 * 4] = {};
        host.setBeatTime(0.5);
        for (int i = 0; i < 10; ++i) {
            clock.advance(20833334ull);
            song.processInterleaved(buffer, buffer, 4);
        }
        QCOMPARE(bang.count(), 0);
        QCOMPARE(clip->playingPosition(), 0.0f);

        host.setBeatTime(0.02);
        clock.advance(20833334ull);
        song.processInterleaved(buffer, buffer, 4);
        QVERIFY(!song.waitingForBar());
        QVERIFY(bang.count() >= 1);
        QVERIFY(clip->playingPosition() > 0.0f);
        host.setClockSource(ZuAudioHost::Internal);
    }
};

KORVO_TEST_MAIN_PRIVATE_NETWORK(TestZuSongLink)
#include "tst_zusonglink.moc"
