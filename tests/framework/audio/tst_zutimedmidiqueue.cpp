#include "KorvoTest.h"
#include "ZuTimedMidiQueue.h"

namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 256;
// The block under test begins here; the one before began a block earlier.
constexpr int64_t kStart = 1000000000000;

int64_t ns(int64_t frames)
{
    return frames * 1000000000 / kRate;
}

constexpr int64_t kPeriod = int64_t(kFrames) * 1000000000 / kRate;

// A queue whose stream has run a while: blocks on time up to the one at
// kStart - kPeriod.
void runUpTo(ZuTimedMidiQueue& queue, int64_t start)
{
    for (int b = 4; b >= 1; --b)
        queue.beginBlock(uint64_t(start - b * kPeriod), kFrames, kRate);
}

// The frames at which the queue plays its messages in this block, and
// (after a -1) in the next one.
QVector<int> playedFrames(ZuTimedMidiQueue& queue)
{
    QVector<int> frames;
    ZuTimedMidiQueue::Message message;
    for (int block = 0; block < 2; ++block) {
        if (block == 1) {
            frames.append(-1);
            queue.beginBlock(uint64_t(kStart + kPeriod), kFrames, kRate);
        }
        for (int f = 0; f < kFrames; ++f)
            while (queue.takeDue(f, &message))
                frames.append(f);
    }
    return frames;
}

} // namespace

class TestZuTimedMidiQueue : public QObject
{
    Q_OBJECT

private slots:
    // Each message plays one block after it arrived, at the frame it
    // arrived at; what cannot be placed so is clamped into the block, and no
    // message plays before one that came in ahead of it.
    void messagesPlayAtTheirFrame_data()
    {
        QTest::addColumn<QVector<qint64>>("arrivals"); // ns from this block's start
        QTest::addColumn<QVector<int>>("frames");
        QTest::newRow("at the start of the block before") << QVector<qint64>{-kPeriod} << QVector<int>{0, -1};
        QTest::newRow("early in the block before") << QVector<qint64>{-kPeriod + ns(10)} << QVector<int>{10, -1};
        QTest::newRow("late in the block before") << QVector<qint64>{-ns(1)} << QVector<int>{255, -1};
        QTest::newRow("before the block before") << QVector<qint64>{-kPeriod - ns(100)} << QVector<int>{0, -1};
        QTest::newRow("far in the past") << QVector<qint64>{-qint64(3600) * 1000000000} << QVector<int>{0, -1};
        QTest::newRow("during this block: the next one") << QVector<qint64>{ns(20)} << QVector<int>{-1, 20};
        QTest::newRow("a block ahead: clamped") << QVector<qint64>{kPeriod + ns(5)} << QVector<int>{255, -1};
        QTest::newRow("far in the future") << QVector<qint64>{qint64(3600) * 1000000000} << QVector<int>{255, -1};
        QTest::newRow("two in order") << QVector<qint64>{-kPeriod + ns(40), -kPeriod + ns(90)}
                                      << QVector<int>{40, 90, -1};
        QTest::newRow("a later stamp ahead keeps its place")
            << QVector<qint64>{-kPeriod + ns(90), -kPeriod + ns(40)} << QVector<int>{90, 90, -1};
        QTest::newRow("behind one that waits, waits too")
            << QVector<qint64>{ns(30), -kPeriod + ns(5)} << QVector<int>{-1, 30, 30};
        QTest::newRow("behind a clamped one")
            << QVector<qint64>{qint64(3600) * 1000000000, -kPeriod + ns(5)} << QVector<int>{255, 255, -1};
    }

    void messagesPlayAtTheirFrame()
    {
        QFETCH(QVector<qint64>, arrivals);
        QFETCH(QVector<int>, frames);
        ZuTimedMidiQueue queue;
        runUpTo(queue, kStart);
        for (int i = 0; i < arrivals.size(); ++i)
            QVERIFY(queue.push(uint64_t(kStart + arrivals[i]), {0x90, 60 + i, 100}));
        queue.beginBlock(uint64_t(kStart), kFrames, kRate);
        QCOMPARE(playedFrames(queue), frames);
        QVERIFY(queue.isEmpty());
    }

    // With several inputs each keeps its own order and its own frames: a
    // busy input's message that waits for the next block, or that carries a
    // later stamp, holds up none of another input's. Each played message is
    // "frame:n" for the n-th pushed, "|" where the next block begins.
    void sourcesKeepTheirOwnFrames_data()
    {
        QTest::addColumn<QVector<qint64>>("arrivals"); // ns from this block's start
        QTest::addColumn<QVector<int>>("sources");
        QTest::addColumn<QStringList>("played");
        const qint64 before = -kPeriod;
        QTest::newRow("a waiting one holds up no other source")
            << QVector<qint64>{ns(30), before + ns(5)} << QVector<int>{1, 2} << QStringList{"5:1", "|", "30:0"};
        QTest::newRow("a later stamp ahead delays no other source")
            << QVector<qint64>{before + ns(90), before + ns(40)} << QVector<int>{1, 2}
            << QStringList{"40:1", "90:0", "|"};
        QTest::newRow("within a source a later stamp ahead keeps its place")
            << QVector<qint64>{before + ns(90), before + ns(40)} << QVector<int>{1, 1}
            << QStringList{"90:0", "90:1", "|"};
        QTest::newRow("interleaved, a busy source waiting")
            << QVector<qint64>{ns(30), before + ns(5), before + ns(10), before + ns(20)} << QVector<int>{1, 2, 1, 2}
            << QStringList{"5:1", "20:3", "|", "30:0", "30:2"};
        QTest::newRow("the same frame in arrival order")
            << QVector<qint64>{before + ns(50), before + ns(50)} << QVector<int>{2, 1}
            << QStringList{"50:0", "50:1", "|"};
    }

    void sourcesKeepTheirOwnFrames()
    {
        QFETCH(QVector<qint64>, arrivals);
        QFETCH(QVector<int>, sources);
        QFETCH(QStringList, played);
        ZuTimedMidiQueue queue;
        runUpTo(queue, kStart);
        for (int i = 0; i < arrivals.size(); ++i)
            QVERIFY(queue.push(uint64_t(kStart + arrivals[i]), {0x90, i, 100}, sources[i]));
        queue.beginBlock(uint64_t(kStart), kFrames, kRate);
        QStringList heard;
        ZuTimedMidiQueue::Message message;
        for (int block = 0; block < 2; ++block) {
            if (block == 1) {
                heard.append("|");
                queue.beginBlock(uint64_t(kStart + kPeriod), kFrames, kRate);
            }
            for (int f = 0; f < kFrames; ++f) {
                while (queue.takeDue(f, &message))
                    heard.append(QString("%1:%2").arg(f).arg(message.data1));
                // The earliest due frame is never one already passed.
                QVERIFY(queue.nextDue() < 0 || queue.nextDue() > f);
            }
        }
        QCOMPARE(heard, played);
        QVERIFY(queue.isEmpty());
    }

    // Messages taken out of turn leave their slots until those ahead go;
    // a queue that fills so still takes as many as it holds.
    void outOfTurnSlotsAreReused()
    {
        ZuTimedMidiQueue queue;
        runUpTo(queue, kStart);
        // One message that waits heads the queue; the rest, of another
        // source, are taken behind it.
        QVERIFY(queue.push(uint64_t(kStart + ns(30)), {0x90, 1, 100}, 1));
        for (int i = 1; i < ZuTimedMidiQueue::kCapacity; ++i)
            QVERIFY(queue.push(uint64_t(kStart - kPeriod + ns(5)), {0x90, 2, 100}, 2));
        QVERIFY(!queue.push(uint64_t(kStart), {0x90, 3, 100}, 2));
        queue.beginBlock(uint64_t(kStart), kFrames, kRate);
        ZuTimedMidiQueue::Message message;
        int taken = 0;
        while (queue.takeDue(kFrames - 1, &message))
            ++taken;
        QCOMPARE(taken, ZuTimedMidiQueue::kCapacity - 1);
        QCOMPARE(queue.size(), 1);
        for (int i = 1; i < ZuTimedMidiQueue::kCapacity; ++i)
            QVERIFY(queue.push(uint64_t(kStart + ns(40)), {0x90, 4, 100}, 2));
        QVERIFY(!queue.push(uint64_t(kStart), {0x90, 5, 100}, 2));
        QVERIFY(queue.takeAny(&message));
        QCOMPARE(message.data1, 1);
    }

    // The callback starts after its block by however long the scheduler
    // took: the block's start is taken from the earliest starts, so a late
    // callback moves the messages' frames hardly at all.
    void blockStartIgnoresLateCallbacks_data()
    {
        QTest::addColumn<qint64>("late"); // ns after the expected start
        QTest::addColumn<qint64>("start"); // the block's start taken, from the expected one
        QTest::newRow("on time") << qint64(0) << qint64(0);
        QTest::newRow("early") << qint64(-ns(30)) << qint64(-ns(30));
        QTest::newRow("a little late") << qint64(ns(40)) << qint64(ns(40) / ZuCycleStart::kLateFollow);
        QTest::newRow("more than half a block late") << qint64(ns(140)) << qint64(ns(140));
    }

    void blockStartIgnoresLateCallbacks()
    {
        QFETCH(qint64, late);
        QFETCH(qint64, start);
        ZuTimedMidiQueue queue;
        runUpTo(queue, kStart);
        const int64_t expected = int64_t(queue.blockStart()) + kPeriod;
        queue.beginBlock(uint64_t(expected + late), kFrames, kRate);
        QCOMPARE(qint64(int64_t(queue.blockStart()) - expected), start);
    }

    void streamsWhileBlocksBegin()
    {
        ZuTimedMidiQueue queue;
        QVERIFY(!queue.isStreaming(uint64_t(kStart)));
        queue.beginBlock(uint64_t(kStart), kFrames, kRate);
        QVERIFY(queue.isStreaming(uint64_t(kStart - ns(10))));
        QVERIFY(queue.isStreaming(uint64_t(kStart + 2 * kPeriod)));
        QVERIFY(!queue.isStreaming(uint64_t(kStart + 100000000)));
    }

    void fullQueueRefuses()
    {
        ZuTimedMidiQueue queue;
        for (int i = 0; i < ZuTimedMidiQueue::kCapacity; ++i)
            QVERIFY(queue.push(uint64_t(kStart), {0x90, 60, 100}));
        QVERIFY(!queue.push(uint64_t(kStart), {0x80, 60, 0}));
        ZuTimedMidiQueue::Message message;
        QVERIFY(queue.takeAny(&message));
        QVERIFY(queue.push(uint64_t(kStart), {0x80, 60, 0}));
        QCOMPARE(queue.size(), ZuTimedMidiQueue::kCapacity);
    }
};

KORVO_TEST_MAIN(TestZuTimedMidiQueue)
#include "tst_zutimedmidiqueue.moc"
