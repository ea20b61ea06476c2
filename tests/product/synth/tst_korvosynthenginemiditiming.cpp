#include "FakeClock.h"
#include "KorvoTest.h"
#include "SynthTestRig.h"

#include <cmath>

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 256;
constexpr uint64_t kStart = 1000000000000ull;
const uint64_t kPeriod = uint64_t(kBlock) * 1000000000ull / kRate;

uint64_t ns(int frames)
{
    return uint64_t(frames) * 1000000000ull / kRate;
}

// The first frame that is not silent, or -1.
int onset(const QVector<float>& left)
{
    for (int i = 0; i < left.size(); ++i)
        if (left[i] != 0.0f)
            return i;
    return -1;
}

bool anyGate(const SynthRig& rig)
{
    for (int i = 0; i < rig.engine->maxVoices(); ++i)
        if (rig.voice(i)->gate())
            return true;
    return false;
}

// A rig whose stream has rendered `blocks` blocks on the fake clock.
void stream(SynthRig& rig, FakeClock& clock, int blocks)
{
    for (int b = 0; b < blocks; ++b) {
        clock.set(kStart + uint64_t(b) * kPeriod);
        rig.render(kBlock);
    }
}

} // namespace

// Messages from a MIDI input sound one block after they arrived, at the
// frame they arrived at; everything else still acts at once.
class TestKorvoSynthEngineMidiTiming : public QObject
{
    Q_OBJECT

private slots:
    void noteSoundsAtItsArrivalFrame_data()
    {
        QTest::addColumn<int>("frame");
        QTest::newRow("start") << 0;
        QTest::newRow("early") << 37;
        QTest::newRow("middle") << 128;
        QTest::newRow("last") << 255;
    }

    void noteSoundsAtItsArrivalFrame()
    {
        QFETCH(int, frame);
        // Played between blocks at once, a note sounds from the next block's
        // start: where its first sound falls there is the reference.
        SynthRig reference(kRate, kBlock);
        reference.render(4 * kBlock);
        reference.engine->processMidiMessage(0x90, 60, 100, 0);
        const int heard = onset(leftChannel(reference.render(kBlock)));
        QVERIFY(heard >= 0);

        SynthRig rig(kRate, kBlock);
        FakeClock clock;
        rig.engine->setClock(&clock);
        stream(rig, clock, 4);
        // Arrived during the block that began last.
        rig.engine->processMidiMessageAt(0x90, 60, 100, kStart + 3 * kPeriod + ns(frame));
        QVERIFY(!anyGate(rig));
        clock.set(kStart + 4 * kPeriod);
        QCOMPARE(onset(leftChannel(rig.render(kBlock))), heard + frame);
    }

    // A note-off that came in right behind its note-on, stamped earlier
    // (another input, another clock), still ends it: played out of order it
    // would leave the note held.
    void orderHolds()
    {
        SynthRig rig(kRate, kBlock);
        FakeClock clock;
        rig.engine->setClock(&clock);
        stream(rig, clock, 4);
        rig.engine->processMidiMessageAt(0x90, 60, 100, kStart + 3 * kPeriod + ns(200));
        rig.engine->processMidiMessageAt(0x80, 60, 0, kStart + 3 * kPeriod + ns(100));
        clock.set(kStart + 4 * kPeriod);
        rig.render(kBlock);
        QVERIFY(!anyGate(rig));
    }

    // With no stream (none yet, or one that stopped), nothing would take a
    // message at its frame: it plays at once.
    void withoutAStreamAtOnce_data()
    {
        QTest::addColumn<int>("blocks");
        QTest::addColumn<quint64>("later"); // ns after the last block began
        QTest::newRow("no block yet") << 0 << quint64(0);
        QTest::newRow("stream stopped") << 4 << quint64(1000000000);
    }

    void withoutAStreamAtOnce()
    {
        QFETCH(int, blocks);
        QFETCH(quint64, later);
        SynthRig rig(kRate, kBlock);
        FakeClock clock;
        rig.engine->setClock(&clock);
        stream(rig, clock, blocks);
        clock.advance(later);
        rig.engine->processMidiMessageAt(0x90, 60, 100, clock.now());
        QVERIFY(anyGate(rig));
    }
};

KORVO_TEST_MAIN(TestKorvoSynthEngineMidiTiming)
#include "tst_korvosynthenginemiditiming.moc"
