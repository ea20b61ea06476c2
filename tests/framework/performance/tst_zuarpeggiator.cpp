#include "KorvoTest.h"
#include "ZuArpeggiator.h"

#include <QSignalSpy>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace {
struct Event
{
    long sample;
    bool on;
    int note;
    int velocity;
};

// Steps the arpeggiator sample by sample and records what it plays.
struct Rig
{
    ZuArpeggiator arp;
    QList<Event> events;
    long sample = 0;
    bool playing = false;
    double beat = 0.0;

    explicit Rig(unsigned rate = 1000)
    {
        arp.setNoteOnCallback(&Rig::on, this);
        arp.setNoteOffCallback(&Rig::off, this);
        arp.setSampleRate(rate);
        arp.setEnabled(true);
    }
    static void on(void* self, int note, int velocity)
    {
        auto* rig = static_cast<Rig*>(self);
        rig->events.append({rig->sample, true, note, velocity});
    }
    static void off(void* self, int note, int)
    {
        auto* rig = static_cast<Rig*>(self);
        rig->events.append({rig->sample, false, note, 0});
    }
    void run(long samples, double beatsPerSample = 0.0)
    {
        for (long i = 0; i < samples; ++i, ++sample) {
            arp.process();
            arp.updateTransport(playing, beat);
            beat += beatsPerSample;
        }
    }
    QList<int> played() const
    {
        QList<int> notes;
        for (const Event& e : events)
            if (e.on)
                notes.append(e.note);
        return notes;
    }
    QList<long> onTimes() const
    {
        QList<long> times;
        for (const Event& e : events)
            if (e.on)
                times.append(e.sample);
        return times;
    }
    void hold(std::initializer_list<int> notes)
    {
        for (int n : notes)
            arp.noteOn(n, 100);
    }
};
} // namespace

class TestZuArpeggiator : public QObject
{
    Q_OBJECT

private slots:
    void noteOrders_data()
    {
        QTest::addColumn<float>("mode");
        QTest::addColumn<float>("octaves");
        QTest::addColumn<QList<int>>("cycle");
        // Held C-E-G: UP rises, DOWN falls, the two up-and-down modes rise
        // and fall with the turning notes once or twice.
        QTest::newRow("up") << 0.0f << 0.0f << QList<int>{60, 64, 67};
        QTest::newRow("down") << 0.25f << 0.0f << QList<int>{67, 64, 60};
        QTest::newRow("up/down I") << 0.5f << 0.0f << QList<int>{60, 64, 67, 64};
        QTest::newRow("up/down II") << 0.75f << 0.0f << QList<int>{60, 64, 67, 67, 64, 60};
        QTest::newRow("up, two octaves") << 0.0f << 0.4f << QList<int>{60, 64, 67, 72, 76, 79};
        QTest::newRow("down, two octaves") << 0.25f << 0.4f << QList<int>{79, 76, 72, 67, 64, 60};
        QTest::newRow("up/down I, two octaves") << 0.5f << 0.4f
                                                << QList<int>{60, 64, 67, 72, 76, 79, 76, 72, 67, 64};
        QTest::newRow("up/down II, two octaves") << 0.75f << 0.4f
                                                 << QList<int>{60, 64, 67, 72, 76, 79, 79, 76, 72, 67, 64, 60};
    }

    void noteOrders()
    {
        QFETCH(float, mode);
        QFETCH(float, octaves);
        QFETCH(QList<int>, cycle);
        Rig rig;
        rig.arp.setRate(1.0f); // 10 ms steps: 10 samples at 1 kHz
        rig.arp.setMode(mode);
        rig.arp.setOctaves(octaves);
        rig.hold({60, 64, 67});
        QCOMPARE(rig.arp.inputNotes(), (QList<int>{67, 64, 60}));
        rig.run(10 * cycle.size() * 2);
        QCOMPARE(rig.played(), cycle + cycle);
        // Each note ends after half a step, before the next one starts.
        for (int i = 0; i + 1 < rig.events.size(); i += 2) {
            QVERIFY(rig.events.at(i).on);
            QVERIFY(!rig.events.at(i + 1).on);
            QCOMPARE(rig.events.at(i + 1).sample - rig.events.at(i).sample, 5L);
        }
        QCOMPARE(rig.events.first().velocity, 100);
    }

    // A soft key and a loud key of one chord stay soft and loud in the
    // pattern, in every octave block.
    void eachNoteKeepsItsVelocity_data()
    {
        QTest::addColumn<float>("mode");
        QTest::addColumn<float>("octaves");
        QTest::newRow("mode 0") << 0.0f << 0.0f;
        QTest::newRow("mode 1, two octaves") << 0.25f << 0.4f;
        QTest::newRow("mode 2, two octaves") << 0.5f << 0.4f;
        QTest::newRow("mode 3, three octaves") << 0.75f << 0.6f;
    }

    void eachNoteKeepsItsVelocity()
    {
        QFETCH(float, mode);
        QFETCH(float, octaves);
        Rig rig;
        rig.arp.setRate(1.0f);
        rig.arp.setMode(mode);
        rig.arp.setOctaves(octaves);
        const QMap<int, int> held{{60, 30}, {64, 127}, {67, 90}};
        for (auto it = held.cbegin(); it != held.cend(); ++it)
            rig.arp.noteOn(it.key(), it.value());
        rig.run(10 * 30);

        QSet<int> seen;
        for (const Event& e : qAsConst(rig.events)) {
            if (!e.on)
                continue;
            const int source = 60 + (e.note - 60) % 12;
            QVERIFY2(held.contains(source), qPrintable(QString::number(e.note)));
            QCOMPARE(e.velocity, held.value(source));
            seen.insert(e.note % 12);
        }
        QCOMPARE(seen.size(), 3);
    }

    void randomMode()
    {
        Rig rig;
        rig.arp.setRate(1.0f);
        rig.arp.setMode(1.0f);
        rig.arp.setOctaves(1.0f);
        rig.hold({60, 64, 67});
        rig.run(10 * 200);
        QVERIFY(rig.played().size() > 100);
        for (const Event& e : rig.events) {
            if (!e.on)
                continue;
            QVERIFY2(e.velocity >= 64 && e.velocity <= 95, qPrintable(QString::number(e.velocity)));
            const int base = e.note % 12;
            QVERIFY(base == 0 || base == 4 || base == 7);
            QVERIFY(e.note >= 60 && e.note <= 67 + 36);
        }
    }

    void freeTiming()
    {
        Rig rig(44100);
        rig.arp.setRate(0.5f);
        rig.arp.setGate(0.5f);
        QCOMPARE(rig.arp.stepNs(), uint64_t(505000000));
        QCOMPARE(rig.arp.gateNs(), uint64_t(252500000));
        rig.hold({60});
        rig.run(44100 * 2);
        const QList<long> times = rig.onTimes();
        QVERIFY(times.size() >= 3);
        QCOMPARE(times.first(), 0L); // the first held note plays at once
        for (int i = 1; i < times.size(); ++i) {
            const double gap = double(times.at(i) - times.at(i - 1));
            QVERIFY2(std::fabs(gap - 0.505 * 44100) <= 1.0, qPrintable(QString::number(gap)));
        }
    }

    void syncedTiming()
    {
        Rig rig(48000);
        rig.arp.setSync(true);
        rig.arp.setTempo(120.0f);
        rig.arp.setRate(0.625f); // division 7: 1/16 bar
        QCOMPARE(rig.arp.stepNs(), uint64_t(125000000));
        rig.hold({60});
        rig.run(48000);
        const QList<long> times = rig.onTimes();
        QCOMPARE(times.size(), 8);
        for (int i = 1; i < times.size(); ++i)
            QVERIFY(std::abs(times.at(i) - times.at(i - 1) - 6000) <= 1);
    }

    void syncedChangeWaitsForBeat()
    {
        Rig rig(1000);
        rig.arp.setSync(true);
        rig.arp.setTempo(120.0f); // a beat is 500 samples
        rig.arp.setRate(0.625f);
        rig.playing = true;
        rig.beat = 0.1; // start between beats
        rig.run(1, 1.0 / 500.0);
        rig.arp.setTempo(60.0f);
        QCOMPARE(rig.arp.stepNs(), uint64_t(125000000));
        rig.run(300, 1.0 / 500.0); // not yet at a beat boundary
        QCOMPARE(rig.arp.stepNs(), uint64_t(125000000));
        rig.run(200, 1.0 / 500.0);
        QCOMPARE(rig.arp.stepNs(), uint64_t(250000000));
    }

    void firstNoteStartsAtOnce()
    {
        Rig rig;
        rig.arp.setRate(0.0f); // one second steps
        rig.run(537);
        QVERIFY(rig.events.isEmpty());
        rig.hold({62});
        rig.run(1);
        QCOMPARE(rig.onTimes(), QList<long>{537});
    }

    void holdLatch()
    {
        Rig rig;
        rig.arp.setRate(1.0f);
        rig.arp.setHold(true);
        QSignalSpy changed(&rig.arp, &ZuArpeggiator::holdNotesChanged);
        rig.hold({60, 64});
        rig.arp.noteOff(60);
        rig.arp.noteOff(64);
        rig.run(40);
        QCOMPARE(rig.arp.holdNotes(), (QList<int>{60, 64}));
        QCOMPARE(rig.played(), (QList<int>{60, 64, 60, 64}));

        rig.events.clear();
        rig.hold({67});
        rig.arp.noteOff(67);
        rig.run(30);
        QCOMPARE(rig.played(), (QList<int>{67, 67, 67}));
        QCOMPARE(rig.arp.holdNotes(), QList<int>{67});
        QCOMPARE(rig.arp.inputNotes(), QList<int>{67});

        // Switching hold off releases the latch.
        rig.events.clear();
        rig.arp.setHold(false);
        QVERIFY(rig.arp.holdNotes().isEmpty());
        QVERIFY(rig.arp.inputNotes().isEmpty());
        QVERIFY(changed.count() >= 1);
        rig.run(30);
        QVERIFY(rig.played().isEmpty());
    }

    void transportStopReleasesAndKeepsHold()
    {
        Rig rig;
        rig.arp.setRate(1.0f);
        rig.arp.setHold(true);
        rig.hold({60, 64});
        rig.playing = true;
        rig.run(25);
        QCOMPARE(rig.arp.inputNotes(), (QList<int>{64, 60}));
        rig.playing = false;
        rig.run(1);
        QVERIFY(rig.arp.inputNotes().isEmpty());
        QVERIFY(rig.arp.holdNotes().isEmpty());
        QVERIFY(rig.arp.hold());
        rig.events.clear();
        rig.run(50);
        QVERIFY(rig.played().isEmpty());
        // The latch works again afterwards.
        rig.hold({72});
        rig.run(10);
        QCOMPARE(rig.played(), QList<int>{72});
    }

    void disableSilencesPattern()
    {
        Rig rig;
        rig.arp.setRate(1.0f);
        rig.hold({60, 64});
        rig.run(5);
        rig.events.clear();
        rig.arp.setEnabled(false);
        QVERIFY(rig.arp.inputNotes().isEmpty());
        QList<int> offs;
        for (const Event& e : rig.events)
            if (!e.on)
                offs.append(e.note);
        QCOMPARE(offs, (QList<int>{60, 64}));
    }

    void releaseRemovesNote()
    {
        Rig rig;
        rig.arp.setRate(1.0f);
        rig.hold({60, 64});
        rig.run(2); // 60 sounds
        rig.arp.noteOff(60);
        QCOMPARE(rig.events.at(1).on, false);
        QCOMPARE(rig.events.at(1).note, 60);
        QCOMPARE(rig.arp.currentNote(), -1);
        rig.events.clear();
        rig.run(40);
        QCOMPARE(rig.played(), (QList<int>{64, 64, 64, 64}));
    }

    void settersClamp_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("octaves");
        QTest::addColumn<quint64>("stepNs");
        QTest::newRow("far above") << 50.0f << 4 << 3 << quint64(10000000);
        QTest::newRow("below") << -3.0f << 0 << 0 << quint64(1000000000);
        QTest::newRow("not a number") << std::nanf("") << 0 << 0 << quint64(1000000000);
        QTest::newRow("infinite") << INFINITY << 4 << 3 << quint64(10000000);
    }

    void settersClamp()
    {
        QFETCH(float, value);
        QFETCH(int, mode);
        QFETCH(int, octaves);
        QFETCH(quint64, stepNs);
        Rig rig;
        rig.arp.setMode(value);
        rig.arp.setOctaves(value);
        rig.arp.setRate(value);
        rig.arp.setGate(value);
        QCOMPARE(rig.arp.mode(), mode);
        QCOMPARE(rig.arp.octaves(), octaves);
        QCOMPARE(quint64(rig.arp.stepNs()), stepNs);
        QVERIFY(rig.arp.gateNs() <= rig.arp.stepNs());
        rig.arp.setTempo(value);
        rig.arp.setSync(true);
        QVERIFY(rig.arp.stepNs() > 0);
        rig.hold({0, 127});
        rig.run(5000);
        for (const Event& e : rig.events)
            QVERIFY(!e.on || (e.note >= 0 && e.note <= 127));
    }

    // The instrument's pattern: one outer note lock, taken by the audio
    // thread for each sample and by the note and hold paths before the
    // arpeggiator's own mutex.
    void notesWhileStepping()
    {
        Rig rig(48000);
        rig.arp.setRate(1.0f);
        rig.arp.setMode(0.75f);
        rig.arp.setOctaves(1.0f);
        std::mutex noteLock;
        std::atomic<bool> stop{false};
        std::thread audio([&] {
            double beat = 0.0;
            while (!stop.load()) {
                std::lock_guard<std::mutex> lock(noteLock);
                rig.arp.process();
                rig.arp.updateTransport(int(beat) % 7 != 0, beat);
                beat += 0.01;
            }
        });
        for (int round = 0; round < 2000; ++round) {
            std::lock_guard<std::mutex> lock(noteLock);
            const int note = 40 + round % 48;
            if (round % 3 == 2)
                rig.arp.noteOff(note - 1);
            else
                rig.arp.noteOn(note, 90);
            if (round % 97 == 0)
                rig.arp.setHold(round % 2 == 0);
            rig.arp.setRate(float(round % 10) / 10.0f);
            (void)rig.arp.holdNotes();
        }
        {
            std::lock_guard<std::mutex> lock(noteLock);
            rig.arp.setHold(false);
            rig.arp.setEnabled(false);
        }
        stop.store(true);
        audio.join();
        QVERIFY(rig.arp.inputNotes().isEmpty());
        for (const Event& e : rig.events)
            QVERIFY(!e.on || (e.note >= 0 && e.note <= 127));
    }
};

KORVO_TEST_MAIN(TestZuArpeggiator)
#include "tst_zuarpeggiator.moc"
