/*
 * Drives a ZuMidiManager against a fake port backend and a hand-set clock, and checks what comes
 * out at each end. Input enters either as whole messages through handleMidiIn() or as raw bytes
 * from a fake port; it is observed through the plain callbacks of a Receiver and through signal
 * spies. Output is read back from what the fake output ports recorded. init() builds a fresh
 * backend and manager for each data row but leaves the manager stopped, so a test can set ports,
 * settings or audio first. Objects lent to the manager must be withdrawn or outlive it, which
 * fixes the order in cleanup().
 */
#include "FakeClock.h"
#include "FakeMidiBackend.h"
#include "KorvoTest.h"
#include "OfflineAudioEngine.h"
#include "ZuConnection.h"
#include "ZuMidiDevice.h"
#include "ZuMidiManager.h"
#include "ZuSettings.h"

#include <QJsonObject>
#include <QSignalSpy>

#include <thread>

// Named, not anonymous: the test class holds these, and its folder's
// tests compile a few to a translation unit.
namespace zumidimanager_fixture {

// A manager whose settings store and audio manager the test hands in.
class TestMidiManager : public ZuMidiManager
{
public:
    // Both overrides hand out whatever the test assigned, which is null by default, so a plain
    // test runs without stored settings and without an audio host.
    ZuSettings* settings() const override { return store; }
    ZuAudioManager* audioManager() const override { return audio; }

    // Borrowed pointers to locals of a test. Tests that set one put null back at their end,
    // because cleanup() destroys the manager only after those locals are gone.
    ZuSettings* store = nullptr;
    ZuAudioManager* audio = nullptr;
};

// One dispatched message in the form the raw callback gets it. The equality lets QCOMPARE match
// whole lists, so order, surplus messages and offsets all count.
struct Message
{
    int status, data1, data2, offset;
    bool operator==(const Message& o) const
    {
        return status == o.status && data1 == o.data1 && data2 == o.data2 && offset == o.offset;
    }
};

// What the synthesizer's MIDI entry and the note hooks would receive.
struct Receiver
{
    // Kept in order of arrival, like the two note lists below; init() empties all three.
    QList<Message> raw;
    QList<int> noteOns;
    QList<int> noteOffs;

    // The hooks are static because the manager takes plain function pointers; self is the
    // &m_receiver registered in init(). setNoteCallbacks() takes no pointer of its own, so the
    // note hooks get that same one.
    static void onRaw(void* self, int status, int data1, int data2, int offset)
    {
        static_cast<Receiver*>(self)->raw.append({status, data1, data2, offset});
    }
    static void onNoteOn(void* self, int note, int, int) { static_cast<Receiver*>(self)->noteOns.append(note); }
    static void onNoteOff(void* self, int note, int) { static_cast<Receiver*>(self)->noteOffs.append(note); }
};

// The port names that startWithPorts() sets up; kKeys is also the default sender in message().
const QString kKeys = QStringLiteral("Keys");
const QString kSynth = QStringLiteral("Synth Out");

} // namespace zumidimanager_fixture
using namespace zumidimanager_fixture;

// Needed for QList<Message> to serve as a test data column: Qt registers a list by itself once its
// element type is declared. The macro has to stand at global scope, hence after the using
// directive that makes the name visible here.
Q_DECLARE_METATYPE(Message)

class TestZuMidiManager : public QObject
{
    Q_OBJECT

private:
    // Declared before m_manager so that, members being destroyed in reverse order, the backend
    // outlives the manager that holds a raw pointer to it.
    std::unique_ptr<FakeMidiBackend> m_fake;
    // Not reset between tests, so time runs on from one to the next. Tests therefore work with
    // differences from now(), not with absolute times.
    FakeClock m_clock;
    std::unique_ptr<TestMidiManager> m_manager;
    Receiver m_receiver;

    // A started manager with one active input "Keys" and one output.
    void startWithPorts()
    {
        m_fake->setPorts(ZuMidiPort::Input, {kKeys});
        m_fake->setPorts(ZuMidiPort::Output, {kSynth});
        // The first scan happens inside start(), so the ports have to be set before it. With no
        // settings store both devices come up active and their ports open.
        m_manager->start();
    }

    // Enters behind the byte parser, as one complete message with a delta of 0. Tests about
    // splitting bytes into messages go through m_fake->deliver() instead.
    void message(int status, int data1 = 0, int data2 = 0, const QString& name = kKeys)
    {
        m_manager->handleMidiIn(name, status, data1, data2, 0.0f);
    }

    // Sends only the clocks that follow a starting one. The caller sends the first 0xF8 itself, so
    // count is also the number of intervals that spanNs covers.
    void clocks(int count, uint64_t spanNs)
    {
        // Evenly spread, the last one exactly spanNs after the start.
        const uint64_t start = m_clock.now();
        for (int i = 1; i <= count; ++i) {
            // Multiplying before dividing keeps rounding from adding up. For 24 clocks in
            // 500000000 ns the first lands at 20833333 and the last at exactly 500000000, whereas
            // adding 20833333 each time would end at 499999992.
            m_clock.set(start + spanNs * uint64_t(i) / uint64_t(count));
            message(0xF8);
        }
    }

    // What the first open output port of that name has sent. A name with no open port gives an
    // empty list too, so an empty result alone does not show that a port is open.
    QList<QVector<int>> sentTo(const QString& name)
    {
        const QList<FakeMidiPort*> ports = m_fake->openPorts(ZuMidiPort::Output, name);
        return ports.isEmpty() ? QList<QVector<int>>() : ports.first()->sent();
    }

private slots:
    // QtTest runs this before every test function and every data row, so no manager state leaks
    // from one row to the next.
    void init()
    {
        m_fake = std::make_unique<FakeMidiBackend>();
        m_receiver = Receiver();
        m_manager = std::make_unique<TestMidiManager>();
        m_manager->setBackend(m_fake.get());
        m_manager->setClock(&m_clock);
        m_manager->setMidiCallback(&Receiver::onRaw, &m_receiver);
    }

    void cleanup()
    {
        // The manager goes first because it still points at the backend. Devices it drops are
        // deleted through the event queue, and no event loop runs here, so the deferred deletions
        // are flushed by hand before the backend goes.
        m_manager.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_fake.reset();
    }

    // The low four bits of the status pick the mask bit. For 0x97 that is bit 7, set in 0x00FF, so
    // it passes; 0xB8 needs bit 8 and is dropped. System messages have no channel but go through
    // the same test, which is why 0xF8 depends on bit 8.
    void channelMask_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("passes");
        QTest::newRow("channel 1 open") << 0x0001 << 0x90 << true;
        QTest::newRow("channel 2 closed") << 0x0001 << 0x91 << false;
        QTest::newRow("default passes channel 8") << 0x00FF << 0x97 << true;
        QTest::newRow("default drops channel 9") << 0x00FF << 0xB8 << false;
        QTest::newRow("channel 16 open") << 0x8000 << 0xEF << true;
        QTest::newRow("all open") << 0xFFFF << 0xC5 << true;
        QTest::newRow("none open") << 0x0000 << 0x90 << false;
        QTest::newRow("clock tests bit 8, clear") << 0x00FF << 0xF8 << false;
        QTest::newRow("clock tests bit 8, set") << 0x0100 << 0xF8 << true;
        QTest::newRow("sysex start tests bit 0") << 0x0001 << 0xF0 << true;
        QTest::newRow("active sensing tests bit 14") << 0x4000 << 0xFE << true;
    }

    void channelMask()
    {
        QFETCH(int, mask);
        QFETCH(int, status);
        QFETCH(bool, passes);
        startWithPorts();
        // Takes the whole bit mask, not a channel number, unlike setOutChannel().
        m_manager->setInChannel(mask);
        message(status, 60, 100);
        QCOMPARE(m_receiver.raw.size(), passes ? 1 : 0);
        if (passes) // the channel reaches the instrument unchanged
            QCOMPARE(m_receiver.raw.first(), (Message{status, 60, 100, 0}));
    }

    // MIDI clock runs at 24 per beat, so the tempo is 60000 divided by the milliseconds 24
    // intervals take: 500 ms gives 120. Results are held between 20 and 999, and a span of zero
    // gives no report instead of a division by zero.
    void midiClockTempo_data()
    {
        QTest::addColumn<int>("idleMs");  // time between construction and the first clock
        QTest::addColumn<int>("count");   // clocks after the first one
        QTest::addColumn<int>("spanMs");  // time they take
        QTest::addColumn<int>("mask");
        QTest::addColumn<double>("tempo"); // 0: no report
        QTest::newRow("24 in 500 ms") << 0 << 24 << 500 << 0xFF << 120.0;
        QTest::newRow("23 in 500 ms") << 0 << 23 << 500 << 0xFF << 0.0;
        // If timing began at construction, the beat would seem to last 10500 ms, about 5.7 beats a
        // minute, and would be reported as the lower limit of 20.
        QTest::newRow("not timed from construction") << 10000 << 24 << 500 << 0xFF << 120.0;
        // A closed mask keeps the clocks from the instrument, yet the tempo is still reported.
        QTest::newRow("counted before the channel mask") << 0 << 24 << 500 << 0x0000 << 120.0;
        QTest::newRow("24 in no time") << 0 << 24 << 0 << 0xFF << 0.0;
        // 24 ms a beat works out at 2500 and is cut to 999; the next row's 6000 ms works out at 10
        // and is raised to 20.
        QTest::newRow("too fast, clamped") << 0 << 24 << 24 << 0xFF << 999.0;
        QTest::newRow("too slow, clamped") << 0 << 24 << 6000 << 0xFF << 20.0;
    }

    void midiClockTempo()
    {
        QFETCH(int, idleMs);
        QFETCH(int, count);
        QFETCH(int, spanMs);
        QFETCH(int, mask);
        QFETCH(double, tempo);
        startWithPorts();
        m_manager->setInChannel(mask);
        QSignalSpy spy(m_manager.get(), &ZuMidiManager::midiTempoChanged);
        m_clock.advance(uint64_t(idleMs) * 1000000u);
        // Starts the timing. It counts as the beginning of the first interval, so 24 more are
        // needed before a tempo can be reported.
        message(0xF8);
        clocks(count, uint64_t(spanMs) * 1000000u);
        // 0.0 is a marker copied straight from the table, not a computed value, so comparing it
        // exactly is fine.
        if (tempo == 0.0) {
            QCOMPARE(spy.count(), 0);
        } else {
            QCOMPARE(spy.count(), 1);
            QCOMPARE(spy.first().first().toDouble(), tempo);
        }
    }

    void midiClockKeepsCounting()
    {
        startWithPorts();
        QSignalSpy spy(m_manager.get(), &ZuMidiManager::midiTempoChanged);
        message(0xF8);
        clocks(24, 500000000u);
        clocks(24, 250000000u);
        // The clock that ends one beat also begins the next, so no extra starting clock is sent
        // between the groups. The beats take 500 and 250 ms, giving 120 and 240; these last 23
        // clocks leave a third beat unfinished and unreported.
        clocks(23, 250000000u);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).first().toDouble(), 240.0);
    }

    // A sequencer that stops mid-beat and starts again, with or without
    // telling us, is timed from its restart, never across the pause.
    void midiClockAcrossAPause_data()
    {
        // Any value but 0 also makes the test send 0xFC at the stop; the value itself is what goes
        // out at the restart.
        QTest::addColumn<int>("transport"); // sent at the stop and at the restart, 0: none
        QTest::addColumn<int>("pauseMs");
        QTest::newRow("stop and start") << 0xFA << 2000;
        QTest::newRow("stop and continue") << 0xFB << 2000;
        QTest::newRow("a cable pulled") << 0 << 2000;
        // Here only the gap reveals the stall: 200 ms where clocks had come about 21 ms apart. A
        // fixed time limit could not tell the two cases apart, because the slowest row of
        // midiClockTempo spaces its clocks 250 ms apart and still has to report.
        QTest::newRow("a short stall") << 0 << 200;
    }

    void midiClockAcrossAPause()
    {
        QFETCH(int, transport);
        QFETCH(int, pauseMs);
        startWithPorts();
        QSignalSpy spy(m_manager.get(), &ZuMidiManager::midiTempoChanged);
        message(0xF8);
        clocks(24, 500000000u);
        clocks(12, 250000000u); // half a beat, then the stop
        if (transport)
            message(0xFC);
        m_clock.advance(uint64_t(pauseMs) * 1000000u);
        if (transport)
            message(transport);
        // Has to act as a new starting clock. Were the 12 clocks before the pause kept, the 200 ms
        // stall would yield a beat of about 679 ms and a false report near 88.
        message(0xF8);
        clocks(48, 1000000000u);
        // One report from the full beat before the pause and two from the 48 clocks after it; the
        // half beat in between yields none.
        QCOMPARE(spy.count(), 3);
        for (const QVariantList& report : qAsConst(spy))
            QCOMPARE(report.first().toDouble(), 120.0);
    }

    // Bytes as a port delivers them, read as a MIDI stream.
    void bytesFromAPort_data()
    {
        QTest::addColumn<QList<QByteArray>>("packets");
        QTest::addColumn<QList<Message>>("dispatched");
        // Takes ints because status bytes lie above 127 and would be narrowing errors in a list of
        // signed char.
        const auto b = [](std::initializer_list<int> bytes) {
            QByteArray a;
            for (int v : bytes)
                a.append(char(v));
            return a;
        };
        // 0xC5 has its top bit set, so it is a status byte: the unfinished note is discarded and
        // 0x40 becomes the only data byte of the new message.
        QTest::newRow("a data byte past 127 ends the note")
            << QList<QByteArray>{b({0x90, 0xC5, 0x40})} << QList<Message>{{0xC5, 0x40, 0, 0}};
        // Once a channel message is complete, further data bytes reuse its status, so 64 and 90
        // form a second 0x90. The next row shows that the end of a packet does not clear that
        // status.
        QTest::newRow("running status") << QList<QByteArray>{b({0x90, 60, 100, 64, 90})}
                                        << QList<Message>{{0x90, 60, 100, 0}, {0x90, 64, 90, 0}};
        QTest::newRow("running status across packets")
            << QList<QByteArray>{b({0x90, 60, 100}), b({60, 0})}
            << QList<Message>{{0x90, 60, 100, 0}, {0x90, 60, 0, 0}};
        // A real-time byte may fall between the data bytes of another message. It is dispatched at
        // once, ahead of the note, and the key already read is kept until 100 completes it.
        QTest::newRow("clock inside a note") << QList<QByteArray>{b({0x90, 60, 0xF8, 100})}
                                             << QList<Message>{{0xF8, 0, 0, 0}, {0x90, 60, 100, 0}};
        // 0xC2 takes a single data byte, so 5 completes it with data2 as 0, and 6 makes another
        // message under the same status.
        QTest::newRow("one data byte") << QList<QByteArray>{b({0xC2, 5, 6})}
                                       << QList<Message>{{0xC2, 5, 0, 0}, {0xC2, 6, 0, 0}};
        QTest::newRow("incomplete") << QList<QByteArray>{b({0x90, 60})} << QList<Message>{};
        // A port may cut a message between two packets.
        QTest::newRow("a note split after its status")
            << QList<QByteArray>{b({0x90}), b({60, 100})} << QList<Message>{{0x90, 60, 100, 0}};
        // The key waits for the next packet, where 100 completes the note; 62 and 90 then run on
        // under the remembered 0x90.
        QTest::newRow("a note split after its key")
            << QList<QByteArray>{b({0x90, 60}), b({100, 62, 90})}
            << QList<Message>{{0x90, 60, 100, 0}, {0x90, 62, 90, 0}};
        QTest::newRow("running status split") << QList<QByteArray>{b({0x90, 60, 100, 64}), b({0})}
                                              << QList<Message>{{0x90, 60, 100, 0}, {0x90, 64, 0, 0}};
        QTest::newRow("song position split") << QList<QByteArray>{b({0xF2, 1}), b({2})}
                                             << QList<Message>{{0xF2, 1, 2, 0}};
        // The waiting 60 is thrown away when 0x80 arrives. If it were kept, the note-off would be
        // put together from the wrong bytes.
        QTest::newRow("a split note cut short by a new status")
            << QList<QByteArray>{b({0x90, 60}), b({0x80, 60, 0})} << QList<Message>{{0x80, 60, 0, 0}};
        QTest::newRow("data without a status") << QList<QByteArray>{b({60, 100})} << QList<Message>{};
        // Unlike a channel message, 0xF2 leaves no status to run on, so the trailing 60 and 100
        // belong to nothing and are dropped.
        QTest::newRow("system common ends running status")
            << QList<QByteArray>{b({0x90, 60, 100, 0xF2, 1, 2, 60, 100})}
            << QList<Message>{{0x90, 60, 100, 0}, {0xF2, 1, 2, 0}};
        // Dispatched once, as 0xF0 with its first two data bytes. The 3, the 4 and the closing
        // 0xF7 produce nothing, and parsing resumes cleanly at 0x80.
        QTest::newRow("system exclusive") << QList<QByteArray>{b({0xF0, 1, 2, 3, 4, 0xF7, 0x80, 60, 0})}
                                          << QList<Message>{{0xF0, 1, 2, 0}, {0x80, 60, 0, 0}};
        // Has no data bytes and is therefore complete with the status alone.
        QTest::newRow("tune request") << QList<QByteArray>{b({0xF6})} << QList<Message>{{0xF6, 0, 0, 0}};
        QTest::newRow("channel pressure, one data byte")
            << QList<QByteArray>{b({0xD1, 70, 71})}
            << QList<Message>{{0xD1, 70, 0, 0}, {0xD1, 71, 0, 0}};
        // The final 9 is dropped, since system common messages do not set a running status.
        QTest::newRow("quarter frame and song select, one data byte")
            << QList<QByteArray>{b({0xF1, 5, 0xF3, 2, 9})}
            << QList<Message>{{0xF1, 5, 0, 0}, {0xF3, 2, 0, 0}};
    }

    void bytesFromAPort()
    {
        QFETCH(QList<QByteArray>, packets);
        QFETCH(QList<Message>, dispatched);
        startWithPorts();
        // Opens all 16 bits because system messages pass through the mask as well; a closed bit
        // would look like a parser error.
        m_manager->setInChannel(0xFFFF);
        for (const QByteArray& packet : packets)
            m_fake->deliver(kKeys, std::vector<unsigned char>(packet.begin(), packet.end()));
        QCOMPARE(m_receiver.raw, dispatched);
    }

    void dataBytesOutAreClamped()
    {
        startWithPorts();
        // Out-of-range data is pulled to the nearest limit instead of dropping the message: 200
        // becomes 127, -5 becomes 0 and 1000 becomes 127.
        m_manager->midiOut(kSynth, 0x90, 200, -5);
        m_manager->midiOutAllDevices(0xB0, 1, 1000);
        QCOMPARE(sentTo(kSynth), (QList<QVector<int>>{{0x90, 127, 0}, {0xB0, 1, 127}}));
    }

    void resetAllControllers()
    {
        startWithPorts();
        m_manager->setNoteCallbacks(&Receiver::onNoteOn, &Receiver::onNoteOff);
        QSignalSpy wheel(m_manager.get(), &ZuMidiManager::modWheelChanged);
        QSignalSpy bend(m_manager.get(), &ZuMidiManager::pitchBendChanged);
        // Each controller is first moved away from rest: the wheel to 1, the bend to -1 and the
        // pedal down. Otherwise the checks for zero below would pass even if controller 121 did
        // nothing.
        message(0xB0, 1, 127);
        message(0xE0, 0, 0);
        message(0xB0, 64, 127);
        message(0x80, 60);
        message(0xB0, 121, 0);
        QCOMPARE(m_manager->modWheel(), 0.0f);
        QCOMPARE(m_manager->pitchBend(), 0.0f);
        QCOMPARE(wheel.last().first().toFloat(), 0.0f);
        QCOMPARE(bend.last().first().toFloat(), 0.0f);
        // The pedal is up: a note-off goes straight through.
        message(0x80, 62);
        QCOMPARE(m_receiver.noteOffs, QList<int>{62});
    }

    void pedalHoldsEachNoteOnce()
    {
        startWithPorts();
        m_manager->setNoteCallbacks(&Receiver::onNoteOn, &Receiver::onNoteOff);
        message(0xB0, 64, 127);
        // Sends 10000 note-offs for just the keys 60, 61 and 62 while the pedal is down. Holding
        // them without looking for duplicates would call the hook 10000 times on release instead
        // of three.
        for (int i = 0; i < 10000; ++i)
            message(0x80, i % 3 + 60);
        message(0xB0, 64, 0);
        QCOMPARE(m_receiver.noteOffs, (QList<int>{60, 61, 62}));
    }

    // The two bytes form a 14-bit number, data1 + 128 * data2, which is shifted by 8192 and
    // divided by 8192. So 0 and 64 give 0, and 127 and 127 give 16383, which ends at 8191/8192:
    // the top stays just short of 1. Dividing by a power of two keeps these values exact in a
    // float.
    void pitchBendIn_data()
    {
        QTest::addColumn<int>("data1");
        QTest::addColumn<int>("data2");
        QTest::addColumn<float>("value");
        QTest::newRow("centre") << 0 << 64 << 0.0f;
        QTest::newRow("bottom") << 0 << 0 << -1.0f;
        QTest::newRow("top") << 127 << 127 << 8191.0f / 8192.0f;
        QTest::newRow("low byte counts") << 1 << 64 << 1.0f / 8192.0f;
    }

    void pitchBendIn()
    {
        QFETCH(int, data1);
        QFETCH(int, data2);
        QFETCH(float, value);
        startWithPorts();
        QSignalSpy spy(m_manager.get(), &ZuMidiManager::pitchBendChanged);
        message(0xE0, data1, data2);
        // The centre row wants its signal too, although its value is 0.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().toFloat(), value);
        QCOMPARE(m_manager->pitchBend(), value);
    }

    // Each wheel move goes two ways. The instrument gets it on channel 0 whatever the output
    // channel is, while the output port gets it with that channel in the low bits of the status;
    // raw and sent hold the two forms.
    void wheelsOut_data()
    {
        QTest::addColumn<QString>("wheel");
        QTest::addColumn<float>("value");
        QTest::addColumn<int>("outChannel");
        QTest::addColumn<QVector<int>>("raw");
        QTest::addColumn<QVector<int>>("sent");
        QTest::newRow("bend down") << "bend" << -1.0f << 0 << QVector<int>{0xE0, 0, 0} << QVector<int>{0xE0, 0, 0};
        QTest::newRow("bend centre") << "bend" << 0.0f << 0 << QVector<int>{0xE0, 0, 64} << QVector<int>{0xE0, 0, 64};
        // A full upward bend would be 16384, one more than 14 bits hold, so it ends at 16383, sent
        // as 127 and 127. The row with 3.0 meets the same limit.
        QTest::newRow("bend up") << "bend" << 1.0f << 0 << QVector<int>{0xE0, 127, 127}
                                 << QVector<int>{0xE0, 127, 127};
        QTest::newRow("bend on channel 16") << "bend" << 0.0f << 15 << QVector<int>{0xE0, 0, 64}
                                            << QVector<int>{0xEF, 0, 64};
        // A channel past 15 must not turn the message into a system message.
        QTest::newRow("bend, channel out of range") << "bend" << 0.0f << 16 << QVector<int>{0xE0, 0, 64}
                                                    << QVector<int>{0xE0, 0, 64};
        QTest::newRow("bend past the end") << "bend" << 3.0f << 0 << QVector<int>{0xE0, 127, 127}
                                           << QVector<int>{0xE0, 127, 127};
        // 0.5 * 127 is 63.5 and is cut down to 63, not rounded up.
        QTest::newRow("mod half") << "mod" << 0.5f << 0 << QVector<int>{0xB0, 1, 63} << QVector<int>{0xB0, 1, 63};
        QTest::newRow("mod full on channel 3") << "mod" << 1.0f << 2 << QVector<int>{0xB0, 1, 127}
                                               << QVector<int>{0xB2, 1, 127};
        // Only the low four bits of the channel are used, so 17 turns into 1 and the status into
        // 0xB1. Limiting it to 15 would have given 0xBF.
        QTest::newRow("mod, channel out of range") << "mod" << 1.0f << 17 << QVector<int>{0xB0, 1, 127}
                                                   << QVector<int>{0xB1, 1, 127};
    }

    void wheelsOut()
    {
        QFETCH(QString, wheel);
        QFETCH(float, value);
        QFETCH(int, outChannel);
        QFETCH(QVector<int>, raw);
        QFETCH(QVector<int>, sent);
        startWithPorts();
        m_manager->setOutChannel(outChannel);
        if (wheel == "bend")
            m_manager->updatePitchBend(value);
        else
            m_manager->updateModWheel(value);
        // The move reaches the instrument directly, with no message coming in, and just once.
        QCOMPARE(m_receiver.raw.size(), 1);
        const Message got = m_receiver.raw.first();
        QCOMPARE((QVector<int>{got.status, got.data1, got.data2}), raw);
        QCOMPARE(sentTo(kSynth), QList<QVector<int>>{sent});
    }

    void controllers()
    {
        startWithPorts();
        // All four connections write to this one list, because separate spies could not show in
        // which order different signals were sent.
        QStringList order;
        connect(m_manager.get(), &ZuMidiManager::bankChanged, this,
                [&](int v) { order << QString("bank %1").arg(v); });
        connect(m_manager.get(), &ZuMidiManager::controlChange, this,
                [&](int cc, int v) { order << QString("cc %1 %2").arg(cc).arg(v); });
        connect(m_manager.get(), &ZuMidiManager::modWheelChanged, this,
                [&](float v) { order << QString("mod %1").arg(double(v)); });
        connect(m_manager.get(), &ZuMidiManager::programChanged, this,
                [&](int v) { order << QString("program %1").arg(v); });
        QSignalSpy touch(m_manager.get(), &ZuMidiManager::afterTouch);
        QSignalSpy polyTouch(m_manager.get(), &ZuMidiManager::polyphonicAfterTouch);

        // Controller 0 selects the bank and 1 is the modulation wheel. Both send their own signal
        // first and the general controlChange after it, while 74 sends only the general one.
        message(0xB3, 0, 5);
        message(0xB0, 1, 127);
        message(0xB0, 74, 20);
        message(0xC0, 12);
        QCOMPARE(order, (QStringList{"bank 5", "cc 0 5", "mod 1", "cc 1 127", "cc 74 20", "program 12"}));
        // Wheel and touch values are scaled so that 127 is 1.0.
        QCOMPARE(m_manager->modWheel(), 1.0f);

        message(0xD0, 127);
        message(0xA0, 60, 127);
        QCOMPARE(touch.count(), 1);
        QCOMPARE(touch.first().first().toFloat(), 1.0f);
        QCOMPARE(polyTouch.count(), 1);
        QCOMPARE(polyTouch.first().at(0).toInt(), 60);
        QCOMPARE(polyTouch.first().at(1).toFloat(), 1.0f);
    }

    void sustainPedal()
    {
        startWithPorts();
        m_manager->setNoteCallbacks(&Receiver::onNoteOn, &Receiver::onNoteOff);
        QSignalSpy cc(m_manager.get(), &ZuMidiManager::controlChange);

        message(0x90, 60, 100);
        message(0xB0, 64, 126); // not quite down
        // 126 did not count as down, so the note-off passes at once instead of waiting.
        message(0x80, 60);
        QCOMPARE(m_receiver.noteOffs, QList<int>{60});

        message(0x90, 62, 100);
        message(0xB0, 64, 127);
        message(0x80, 62);
        message(0x90, 64, 0); // a note-on at velocity 0 is a note-off
        QCOMPARE(m_receiver.noteOffs, QList<int>{60});
        message(0xB0, 64, 127); // again: nothing but the signal
        QCOMPARE(m_receiver.noteOffs, QList<int>{60});
        // Any value short of 127 lifts the pedal, so 100 already releases both held notes,
        // including 64, whose note-off came as a note-on with velocity 0.
        message(0xB0, 64, 100);
        QCOMPARE(m_receiver.noteOffs, (QList<int>{60, 62, 64}));
        // Nothing is held any more, so lifting the pedal a second time must not repeat the
        // note-offs.
        message(0xB0, 64, 0);
        QCOMPARE(m_receiver.noteOffs, (QList<int>{60, 62, 64}));

        // 64 is absent because its note-on had velocity 0 and went to the other hook.
        QCOMPARE(m_receiver.noteOns, (QList<int>{60, 62}));
        // One signal for each of the five pedal messages: 126, 127, 127, 100 and 0. Index 2 is the
        // repeated 127, which changed nothing but is still signalled.
        QCOMPARE(cc.count(), 5);
        QCOMPARE(cc.at(2), (QList<QVariant>{64, 127}));
        // The instrument sees every message, pedal included.
        QCOMPARE(m_receiver.raw.size(), 10);
    }

    void panicWithoutNoteHooks()
    {
        startWithPorts();
        // The hooks are optional, so this call has to get by without them. Once they are set, the
        // same call sends a note-off for each of the 128 keys, ending with 127.
        m_manager->panic();
        QVERIFY(m_receiver.noteOffs.isEmpty());
        m_manager->setNoteCallbacks(&Receiver::onNoteOn, &Receiver::onNoteOff);
        m_manager->panic();
        QCOMPARE(m_receiver.noteOffs.size(), 128);
        QCOMPARE(m_receiver.noteOffs.last(), 127);
    }

    // A message passes if its name matches a listed, active input exactly, case included. "IAA" is
    // the one name that passes with no device behind it. deviceActive sets the flag of kKeys,
    // whatever name the row sends from.
    void sourceDevice_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("deviceActive");
        QTest::addColumn<bool>("passes");
        QTest::newRow("listed and active") << kKeys << true << true;
        QTest::newRow("listed, inactive") << kKeys << false << false;
        QTest::newRow("not listed") << "Pads" << true << false;
        QTest::newRow("IAA needs no device") << "IAA" << false << true;
        QTest::newRow("iaa is just a name") << "iaa" << true << false;
        QTest::newRow("names are exact") << "keys" << true << false;
    }

    void sourceDevice()
    {
        QFETCH(QString, name);
        QFETCH(bool, deviceActive);
        QFETCH(bool, passes);
        startWithPorts();
        m_manager->inputDeviceNamed(kKeys)->setActive(deviceActive);
        // Clocks test bit 8 of the mask, so it has to be open for them to reach the raw callback
        // at all.
        m_manager->setInChannel(0xFFFF);
        QSignalSpy tempo(m_manager.get(), &ZuMidiManager::midiTempoChanged);
        QSignalSpy midiIn(m_manager.get(), &ZuMidiManager::midiIn);

        message(0xF8, 0, 0, name);
        const uint64_t start = m_clock.now();
        // Repeats the loop of clocks(), which can only send as kKeys. The uint64_t makes the
        // product 64 bits wide; 500000000 * 24 would not fit in 32.
        for (int i = 1; i <= 24; ++i) {
            m_clock.set(start + 500000000u * uint64_t(i) / 24u);
            message(0xF8, 0, 0, name);
        }
        // Every message is announced before the filters.
        QCOMPARE(midiIn.count(), 25);
        QCOMPARE(tempo.count(), passes ? 1 : 0);
        QCOMPARE(m_receiver.raw.size(), passes ? 25 : 0);
    }

    // Only a hosted manager uses delta as an offset. It is cut to a whole number and kept between
    // 0 and 1048576 (1 << 20), with not-a-number read as 0. The last two rows matter because
    // converting such a float straight to int is undefined in C++.
    void hostedOffset_data()
    {
        QTest::addColumn<int>("hostType");
        QTest::addColumn<float>("delta");
        QTest::addColumn<int>("offset");
        QTest::newRow("standalone ignores delta") << int(ZuAudioHost::Standalone) << 37.9f << 0;
        QTest::newRow("hosted truncates") << int(ZuAudioHost::Hosted) << 37.9f << 37;
        QTest::newRow("hosted, negative") << int(ZuAudioHost::Hosted) << -5.0f << 0;
        QTest::newRow("hosted, huge") << int(ZuAudioHost::Hosted) << 1e30f << (1 << 20);
        QTest::newRow("hosted, not a number") << int(ZuAudioHost::Hosted) << std::numeric_limits<float>::quiet_NaN() << 0;
    }

    void hostedOffset()
    {
        QFETCH(int, hostType);
        QFETCH(float, delta);
        QFETCH(int, offset);
        OfflineAudio audio;
        audio.host()->setType(hostType);
        m_manager->audio = audio.manager.get();
        QSignalSpy midiIn(m_manager.get(), &ZuMidiManager::midiIn);
        // The manager was not started and has no devices, so the message has to come from "IAA" to
        // get through.
        m_manager->handleMidiIn("IAA", 0x90, 60, 100, delta);
        QCOMPARE(m_receiver.raw, QList<Message>{(Message{0x90, 60, 100, offset})});
        // The signal carries the offset after conversion, not the delta that was passed in.
        QCOMPARE(midiIn.first().at(4).toFloat(), float(offset));
        // audio is a local and dies before cleanup() destroys the manager, so the pointer is
        // withdrawn first.
        m_manager->audio = nullptr;
    }

    void scans()
    {
        QSignalSpy changed(m_manager.get(), &ZuMidiManager::devicesChanged);
        m_fake->setPorts(ZuMidiPort::Input, {kKeys, "Pads"});
        m_fake->setPorts(ZuMidiPort::Output, {kSynth});
        m_manager->start();
        // A scan sends a single signal, even though inputs and outputs both changed.
        QCOMPARE(changed.count(), 1);
        // "None" takes the first place in the selection lists, so an entry there sits one above
        // the index used by inputDeviceAt().
        QCOMPARE(m_manager->inputDeviceSelectList(), (QStringList{"None", kKeys, "Pads"}));
        QCOMPARE(m_manager->outputDeviceSelectList(), (QStringList{"None", kSynth}));
        const auto signalled = changed.first().at(0).value<QList<ZuMidiDevice*>>();
        QCOMPARE(signalled, m_manager->inputDeviceList());
        // Without a store every port counts as active and is opened.
        QCOMPARE(m_fake->openPorts(ZuMidiPort::Input, "Pads").size(), 1);

        // The ports are the same as before, so this scan has to stay silent.
        m_manager->search();
        QCOMPARE(changed.count(), 1);

        ZuMidiDevice* keys = m_manager->inputDeviceNamed(kKeys);
        m_fake->setPorts(ZuMidiPort::Input, {"Pads"});
        m_manager->search();
        QCOMPARE(changed.count(), 2);
        QCOMPARE(m_manager->indexOfMidiInputWithName(kKeys), -1);
        // "Pads" moves from 1 to 0 when the device ahead of it goes. An index holds only until the
        // next scan that changes the list.
        QCOMPARE(m_manager->indexOfMidiInputWithName("Pads"), 0);
        // A dropped device closes its port and goes on the next turn.
        QPointer<ZuMidiDevice> dropped(keys);
        QVERIFY(m_fake->openPorts(ZuMidiPort::Input, kKeys).isEmpty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(dropped.isNull());

        m_fake->setPorts(ZuMidiPort::Input, {"Pads", kKeys});
        m_manager->search();
        QCOMPARE(changed.count(), 3);
        QCOMPARE(m_manager->indexOfMidiInputWithName(kKeys), 1);
        // A device that returns is a new object and starts out active again, as there is no store
        // to say otherwise.
        QVERIFY(m_manager->inputDeviceNamed(kKeys)->active());
    }

    // Where every port list tells of its changes, the scan waits for the
    // note instead of polling; once the lists stop telling (their server
    // went away, which they also tell), polling resumes.
    void scanFollowsChangeNotes()
    {
        // Set before the start, so that the manager relies on change notes from its first scan on.
        m_fake->setNotifying(true);
        startWithPorts();
        m_fake->setPorts(ZuMidiPort::Input, {kKeys, "Pads"});
        // One and a half intervals would be enough for a polling manager to find "Pads". That it
        // is still unknown shows that no polling takes place.
        QTest::qWait(ZuMidiManager::ScanIntervalMs * 3 / 2);
        QCOMPARE(m_manager->indexOfMidiInputWithName("Pads"), -1);

        // The note comes from another thread, as a backend may send it. join() makes sure it has
        // been given before the list is looked at, and QTRY_COMPARE then runs the event loop until
        // the scan has happened.
        std::thread([this] { m_fake->announce(); }).join();
        QTRY_COMPARE(m_manager->indexOfMidiInputWithName("Pads"), 1);

        m_fake->setNotifying(false);
        m_fake->announce();
        // Lets the manager deal with this last note before the ports change. Otherwise the note
        // itself could reveal the change, and the check would say nothing about polling.
        QCoreApplication::processEvents();
        m_fake->setPorts(ZuMidiPort::Input, {kKeys});
        QTRY_COMPARE(m_manager->indexOfMidiInputWithName("Pads"), -1);

        // A stopped manager hears no more notes.
        m_manager->stop();
        m_fake->setPorts(ZuMidiPort::Input, {kKeys, "Pads"});
        m_fake->announce();
        QCoreApplication::processEvents();
        QVERIFY(m_manager->inputDeviceList().isEmpty());
    }

    void scanKeepsRemoteDevices()
    {
        startWithPorts();
        ZuConnection connection("Tablet");
        // Adds an input and an output of that name, neither of which has a port in the backend. A
        // scan that dropped whatever the backend does not list would remove them.
        m_manager->remoteMidiAdded("Tablet", &connection);
        QSignalSpy changed(m_manager.get(), &ZuMidiManager::devicesChanged);
        m_fake->setPorts(ZuMidiPort::Input, {});
        m_fake->setPorts(ZuMidiPort::Output, {});
        m_manager->search();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m_manager->inputDeviceSelectList(), (QStringList{"None", "Tablet"}));
        QCOMPARE(m_manager->outputDeviceSelectList(), (QStringList{"None", "Tablet"}));
        QCOMPARE(m_manager->inputDeviceAt(0)->type(), int(ZuMidiManager::RemoteMidi));
        // Remote devices start inactive, unlike the ports found by a scan without a store.
        QVERIFY(!m_manager->inputDeviceAt(0)->active());
        // The remote pair is not in the port list, yet that must not count as a change at every
        // scan.
        m_manager->search();
        QCOMPARE(changed.count(), 1);
    }

    void scanReadsStoredFlags()
    {
        ZuSettings store(nullptr, "Velmora", "Korvo");
        // Stored before the start because a device reads its flag when the scan creates it. kKeys
        // has no entry and comes up active, so only a stored false keeps a port closed.
        store.setInputMidiDeviceActive("Pads", false);
        m_manager->store = &store;
        m_fake->setPorts(ZuMidiPort::Input, {kKeys, "Pads"});
        m_manager->start();
        QVERIFY(m_manager->inputDeviceNamed(kKeys)->active());
        QVERIFY(!m_manager->inputDeviceNamed("Pads")->active());
        QVERIFY(m_fake->openPorts(ZuMidiPort::Input, "Pads").isEmpty());

        // The port vanishes; the user's choice meanwhile is read again when
        // it comes back.
        m_fake->setPorts(ZuMidiPort::Input, {kKeys});
        m_manager->search();
        // No "Pads" device exists at this moment, so the new flag lives in the store alone. The
        // next scan has to read it from there and not remember the earlier false.
        store.setInputMidiDeviceActive("Pads", true);
        m_fake->setPorts(ZuMidiPort::Input, {kKeys, "Pads"});
        m_manager->search();
        QVERIFY(m_manager->inputDeviceNamed("Pads")->active());
        QCOMPARE(m_fake->openPorts(ZuMidiPort::Input, "Pads").size(), 1);
        m_manager->store = nullptr;
    }

    void lookups()
    {
        startWithPorts();
        // An empty name finds nothing, and each direction is searched on its own: kKeys exists,
        // but not among the outputs.
        QCOMPARE(m_manager->indexOfMidiInputWithName(""), -1);
        QCOMPARE(m_manager->indexOfMidiOutputWithName(""), -1);
        QCOMPARE(m_manager->indexOfMidiOutputWithName(kSynth), 0);
        QCOMPARE(m_manager->indexOfMidiOutputWithName(kKeys), -1);
        QVERIFY(!m_manager->inputDeviceAt(-1));
        // 1 is just past the single input. Indexes out of range give null, so callers have to
        // check the result.
        QVERIFY(!m_manager->inputDeviceAt(1));
        QCOMPARE(m_manager->inputDeviceAt(0)->name(), kKeys);
        QCOMPARE(m_manager->outputDeviceAt(0)->direction(), int(ZuMidiDevice::Output));
        QVERIFY(!m_manager->outputDeviceNamed(kKeys));
    }

    void outputs()
    {
        m_fake->setPorts(ZuMidiPort::Output, {kSynth, "Drums"});
        m_manager->start();
        // Deactivated after its port was opened, so the sends below must be stopped by the flag.
        m_manager->outputDeviceNamed("Drums")->setActive(false);

        m_manager->midiOut(kSynth, 0x90, 60, 100);
        // The left-out second data byte is sent as 0, which is why three numbers are expected.
        m_manager->midiOut(kSynth, 0xC0, 7);
        m_manager->midiOut("Drums", 0x90, 36, 100);
        // An unknown name is ignored, as is the inactive "Drums" above. midiOutAllDevices() skips
        // inactive devices as well.
        m_manager->midiOut("Nobody", 0x90, 36, 100);
        m_manager->midiOutAllDevices(0xF8);
        QCOMPARE(sentTo(kSynth), (QList<QVector<int>>{{0x90, 60, 100}, {0xC0, 7, 0}, {0xF8, 0, 0}}));
        // sentTo() sees only open ports, so this goes through the output ports again to catch
        // anything sent on one since closed. value(0) gives null if none is open, and then each
        // port is checked.
        for (FakeMidiPort* port : m_fake->ports(ZuMidiPort::Output)) {
            if (port != m_fake->openPorts(ZuMidiPort::Output, kSynth).value(0))
                QVERIFY(port->sent().isEmpty());
        }
    }

    // The offset counts up by one per call and wraps at the block size really in use. An imposed
    // size of 0 means that the requested one stands; 64 overrides the requested 256.
    void nextEventOffset_data()
    {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("imposed");
        QTest::addColumn<int>("wrapAt");
        QTest::newRow("as requested") << 256 << 0 << 256;
        QTest::newRow("the library's block size") << 256 << 64 << 64;
    }

    void nextEventOffset()
    {
        QFETCH(int, requested);
        QFETCH(int, imposed);
        QFETCH(int, wrapAt);
        OfflineAudio audio(44100, requested);
        // Comes before start(), so the engine already knows the imposed size when it starts.
        audio.engine->setImposedBufferSize(imposed);
        QVERIFY(audio.manager->start());
        m_manager->audio = audio.manager.get();
        // The second round shows the wrap: with a block of 64 the offsets run from 0 to 63 and
        // then begin at 0 again.
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < wrapAt; ++i)
                QCOMPARE(m_manager->nextEventOffset(), i);
        }
        m_manager->audio = nullptr;
    }

    void startAndStop()
    {
        QSignalSpy changed(m_manager.get(), &ZuMidiManager::devicesChanged);
        startWithPorts();
        // Starting twice must do nothing: still one signal, and two ports created, one for each
        // direction.
        m_manager->start();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m_fake->created(), 2);
        QPointer<ZuMidiDevice> keys = m_manager->inputDeviceNamed(kKeys);
        m_manager->stop();
        QVERIFY(!m_manager->started());
        QVERIFY(m_manager->inputDeviceList().isEmpty());
        QVERIFY(m_manager->outputDeviceList().isEmpty());
        // stop() empties both lists without sending devicesChanged, so listeners do not hear of it
        // that way.
        QCOMPARE(changed.count(), 1);
        // The port closes within stop() itself, while the device object lives on until the
        // deferred deletions run.
        QVERIFY(m_fake->openPorts(ZuMidiPort::Input, kKeys).isEmpty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(keys.isNull());
        m_manager->start();
        QCOMPARE(m_manager->inputDeviceList().size(), 1);
    }

    void hostedDoesNotScan()
    {
        // Only a controller's host can stop the scan; the test manager has none.
        OfflineAudio audio;
        audio.host()->setType(ZuAudioHost::Hosted);
        m_manager->audio = audio.manager.get();
        startWithPorts();
        QVERIFY(m_manager->started());
        // With a host of type Hosted, stop() has no effect and the manager stays started.
        m_manager->stop();
        QVERIFY(m_manager->started());
        // With no audio manager the same call does stop it. The pointer also has to go before the
        // local audio does.
        m_manager->audio = nullptr;
        m_manager->stop();
        QVERIFY(!m_manager->started());
    }

    void instance()
    {
        QCOMPARE(ZuMidiManager::instance(), m_manager.get());
        auto later = std::make_unique<ZuMidiManager>();
        // The manager built last takes over as the instance. When it is destroyed the instance
        // becomes null and does not fall back to m_manager, which is still alive.
        QCOMPARE(ZuMidiManager::instance(), later.get());
        later.reset();
        QCOMPARE(ZuMidiManager::instance(), nullptr);
    }

    // A remote object holds either a message or a tempo. Only channel messages are taken, so 0xF8
    // and 60 are refused as status. Bad data bytes drop the whole message here, where midiOut()
    // would have clamped them, and a tempo out of range is ignored, not limited.
    void remoteMessages_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<double>("tempo");
        QTest::addColumn<QList<Message>>("raw");
        QTest::newRow("note on") << QJsonObject{{"status", 144}, {"data1", 60}, {"data2", 100}} << 0.0
                                 << QList<Message>{{144, 60, 100, 0}};
        QTest::newRow("tempo") << QJsonObject{{"bpm", 128}} << 128.0 << QList<Message>{};
        QTest::newRow("tempo out of range") << QJsonObject{{"bpm", 5000}} << 0.0 << QList<Message>{};
        QTest::newRow("tempo not a number") << QJsonObject{{"bpm", "fast"}} << 0.0 << QList<Message>{};
        QTest::newRow("system message") << QJsonObject{{"status", 0xF8}} << 0.0 << QList<Message>{};
        QTest::newRow("data byte too big") << QJsonObject{{"status", 144}, {"data1", 200}, {"data2", 1}} << 0.0
                                           << QList<Message>{};
        QTest::newRow("negative data") << QJsonObject{{"status", 144}, {"data1", -1}, {"data2", 1}} << 0.0
                                       << QList<Message>{};
        QTest::newRow("status not a status") << QJsonObject{{"status", 60}, {"data1", 1}} << 0.0 << QList<Message>{};
        QTest::newRow("missing data count as 0") << QJsonObject{{"status", 0xC1}} << 0.0
                                                 << QList<Message>{{0xC1, 0, 0, 0}};
    }

    void remoteMessages()
    {
        QFETCH(QJsonObject, object);
        QFETCH(double, tempo);
        QFETCH(QList<Message>, raw);
        ZuConnection connection("Tablet");
        m_manager->remoteMidiAdded("Tablet", &connection);
        // Remote devices are added inactive, and an inactive input would drop every message.
        m_manager->inputDeviceNamed("Tablet")->setActive(true);
        QSignalSpy tempoSpy(m_manager.get(), &ZuMidiManager::midiTempoChanged);
        emit connection.incomingData(object);
        // Both devices of the pair hear the connection; the input is looked
        // up by name for each.
        QList<Message> twice = raw + raw;
        QCOMPARE(m_receiver.raw, twice);
        if (tempo == 0.0) {
            QCOMPARE(tempoSpy.count(), 0);
        } else {
            // The tempo arrives twice for the same reason as the messages do.
            QCOMPARE(tempoSpy.count(), 2);
            QCOMPARE(tempoSpy.first().first().toDouble(), tempo);
        }
        // Takes both devices away while the connection still exists; it is a local and ends before
        // cleanup().
        m_manager->remoteMidiRemoved("Tablet");
    }

    void listMaintenance()
    {
        QSignalSpy changed(m_manager.get(), &ZuMidiManager::devicesChanged);
        m_manager->inputDeviceAdded("Bus", ZuMidiManager::AudiobusMidi);
        // Adding a name again signals once more but leaves a single entry in the list.
        m_manager->inputDeviceAdded("Bus", ZuMidiManager::AudiobusMidi);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(m_manager->inputDeviceList().size(), 1);
        QVERIFY(m_manager->inputDeviceNamed("Bus")->active());
        // A device of this kind is active without any port, so code that uses port() has to allow
        // for null.
        QVERIFY(!m_manager->inputDeviceNamed("Bus")->port());
        m_manager->inputDeviceRemoved("Nobody");
        // Removing an unknown name changes nothing, yet devicesChanged is sent all the same.
        QCOMPARE(changed.count(), 3);
        m_manager->inputDeviceRemoved("Bus");
        QVERIFY(m_manager->inputDeviceList().isEmpty());
        m_manager->outputDeviceAdded("Bus", ZuMidiManager::InternalMidi);
        m_manager->midiOut("Bus", 0x90, 1, 1); // a type that sends nowhere
        QCOMPARE(m_manager->outputDeviceList().size(), 1);
    }
};

// The test class carries Q_OBJECT inside a .cpp file, so its moc output has to be included after
// the class, as is done below.
KORVO_TEST_MAIN(TestZuMidiManager)
#include "tst_zumidimanager.moc"
