// The standalone program on a private JACK server: notes played into one of
// its MIDI inputs at known frames sound a constant time later, whatever
// frame of the period they were sent at, and whatever another input sends
// meanwhile.
#include "JackDummyServer.h"
#include "KorvoController.h"
#include "KorvoSynthEngine.h"
#include "KorvoTest.h"
#include "ZuAudioEngine.h"
#include "ZuAudioManager.h"
#include "ZuClock.h"
#include "ZuConnectionManager.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <QHostAddress>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kPeriod = 256;
// One note per offset across the period, 16 frames apart.
constexpr int kNotes = 16;
constexpr int kOffsetStep = kPeriod / kNotes;
// Far enough apart for each note's release to die away before the next.
constexpr int kSpacing = 8192 + 3 * kPeriod;
constexpr int kHold = 2048;
constexpr int kNote = 60;
// Louder than anything the silent engine gives (+0), far below a note.
constexpr float kOnsetLevel = 1e-5f;
// What the listener may hold: the lead-in and every note with its tail.
constexpr int kRecordFrames = kRate + kNotes * (kSpacing + kOffsetStep) + kRate;

struct Scheduled
{
    jack_nframes_t frame;
    unsigned char bytes[3];
};

// A keyboard and a listener in one client: it plays the scheduled messages
// at their frames on its MIDI output and records its audio input by frame.
// The graph runs the program's stream before it and the program's MIDI input
// after it, in the same cycle.
class TimingRig
{
public:
    ~TimingRig() { close(); }

    bool open()
    {
        m_client = jack_client_open("korvo-timing", JackNoStartServer, nullptr);
        if (!m_client)
            return false;
        m_midi = jack_port_register(m_client, "keys", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        m_left = jack_port_register(m_client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        m_recorded.assign(size_t(kRecordFrames), 0.0f);
        m_written.assign(size_t(kRecordFrames), 0);
        m_cycleFrame.assign(size_t(kMaxCycles), 0);
        m_cycleWall.assign(size_t(kMaxCycles), 0);
        m_cycleXrun.assign(size_t(kMaxCycles), 0);
        jack_set_process_callback(m_client, &TimingRig::process, this);
        jack_set_xrun_callback(m_client, &TimingRig::xrun, this);
        return m_midi && m_left && jack_activate(m_client) == 0;
    }

    void close()
    {
        if (m_client) {
            jack_client_close(m_client);
            m_client = nullptr;
        }
    }

    bool connectFrom(const char* clientPattern)
    {
        const char** ports = jack_get_ports(m_client, clientPattern, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        const bool ok = ports && ports[0] && jack_connect(m_client, ports[0], jack_port_name(m_left)) == 0;
        jack_free(ports);
        return ok;
    }

    bool keysConnected() const { return jack_port_connected(m_midi) > 0; }
    jack_nframes_t frameTime() const { return jack_frame_time(m_client); }

    // From the GUI thread, before the process callback reads them.
    void play(const std::vector<Scheduled>& messages, jack_nframes_t recordFrom)
    {
        // The process callback leaves everything alone while not armed;
        // one that read the flag just before lets go within a cycle.
        m_armed.store(false, std::memory_order_release);
        QTest::qWait(50);
        m_messages = messages;
        m_sentAt.assign(messages.size(), 0);
        std::fill(m_written.begin(), m_written.end(), 0);
        m_recordFrom = recordFrom;
        m_next.store(0, std::memory_order_relaxed);
        m_cycles.store(0, std::memory_order_relaxed);
        m_armed.store(true, std::memory_order_release);
    }

    bool finished() const { return m_next.load(std::memory_order_acquire) == int(m_messages.size()); }
    jack_nframes_t sentAt(int i) const { return m_sentAt[size_t(i)]; }
    // The left sample of a frame, and whether that frame was carried at all.
    float at(jack_nframes_t frame) const { return m_recorded[index(frame)]; }
    bool carried(jack_nframes_t frame) const
    {
        return frame - m_recordFrom < jack_nframes_t(kRecordFrames) && m_written[index(frame)];
    }
    // Whether the loaded machine held up any cycle from `from` to `to`: the
    // server reported a late cycle, or this client (which the program's
    // stream runs before in the same cycle, and its MIDI input after) began
    // half a period or more after the cycle's place in time, or the cycles
    // there were not carried one after the other.
    bool disturbed(jack_nframes_t from, jack_nframes_t to) const
    {
        const int count = m_cycles.load(std::memory_order_acquire);
        // A cycle's place in time: the earliest start nearby, moved on by
        // the frames between.
        const auto place = [&](int i) {
            return double(m_cycleWall[size_t(i)]) - double(m_cycleFrame[size_t(i)] - m_recordFrom) * 1e9 / kRate;
        };
        int first = -1, last = -1;
        for (int i = 0; i < count; ++i) {
            const jack_nframes_t frame = m_cycleFrame[size_t(i)];
            if (int32_t(frame + kPeriod - from) > 0 && int32_t(frame - to) < 0) {
                if (first < 0)
                    first = i;
                last = i;
            }
        }
        if (first < 0)
            return true;
        double earliest = place(first);
        for (int i = std::max(0, first - 64); i < std::min(count, last + 64); ++i)
            earliest = std::min(earliest, place(i));
        for (int i = first; i <= last; ++i) {
            if (m_cycleXrun[size_t(i)] || place(i) - earliest > 0.5e9 * kPeriod / kRate)
                return true;
            if (i > first && m_cycleFrame[size_t(i)] - m_cycleFrame[size_t(i - 1)] != kPeriod)
                return true;
        }
        return false;
    }

private:
    static constexpr int kMaxCycles = kRecordFrames / kPeriod + 64;

    size_t index(jack_nframes_t frame) const { return size_t(frame - m_recordFrom); }

    static int process(jack_nframes_t frames, void* self)
    {
        auto* rig = static_cast<TimingRig*>(self);
        void* midi = jack_port_get_buffer(rig->m_midi, frames);
        jack_midi_clear_buffer(midi);
        if (!rig->m_armed.load(std::memory_order_acquire))
            return 0;
        const jack_nframes_t start = jack_last_frame_time(rig->m_client);
        const int cycle = rig->m_cycles.load(std::memory_order_relaxed);
        if (cycle < kMaxCycles) {
            rig->m_cycleFrame[size_t(cycle)] = start;
            rig->m_cycleWall[size_t(cycle)] = ZuClock::monotonicNow();
            const int xruns = rig->m_xruns.load();
            rig->m_cycleXrun[size_t(cycle)] = xruns != rig->m_xrunsSeen;
            rig->m_xrunsSeen = xruns;
            rig->m_cycles.store(cycle + 1, std::memory_order_release);
        }
        const auto* left = static_cast<const float*>(jack_port_get_buffer(rig->m_left, frames));
        for (jack_nframes_t i = 0; i < frames; ++i) {
            const jack_nframes_t offset = start + i - rig->m_recordFrom;
            if (offset < jack_nframes_t(kRecordFrames)) {
                rig->m_recorded[offset] = left[i];
                rig->m_written[offset] = 1;
            }
        }
        int next = rig->m_next.load(std::memory_order_relaxed);
        while (next < int(rig->m_messages.size())) {
            const Scheduled& message = rig->m_messages[size_t(next)];
            // A frame a late cycle skipped goes at the start of this one.
            const jack_nframes_t due = message.frame - start;
            const jack_nframes_t at = int32_t(due) < 0 ? 0 : due;
            if (at >= frames)
                break;
            jack_midi_event_write(midi, at, message.bytes, 3);
            rig->m_sentAt[size_t(next)] = start + at;
            ++next;
        }
        rig->m_next.store(next, std::memory_order_release);
        return 0;
    }

    static int xrun(void* self)
    {
        static_cast<TimingRig*>(self)->m_xruns.fetch_add(1);
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_midi = nullptr;
    jack_port_t* m_left = nullptr;
    std::vector<Scheduled> m_messages;
    std::vector<jack_nframes_t> m_sentAt;
    std::vector<float> m_recorded;
    std::vector<char> m_written;
    jack_nframes_t m_recordFrom = 0;
    std::atomic<bool> m_armed{false};
    std::atomic<int> m_next{0};
    std::atomic<int> m_xruns{0};
    int m_xrunsSeen = 0;
    // Every recorded cycle: its first frame, when this client began it, and
    // whether the server reported a late cycle just before.
    std::vector<jack_nframes_t> m_cycleFrame;
    std::vector<uint64_t> m_cycleWall;
    std::vector<char> m_cycleXrun;
    std::atomic<int> m_cycles{0};
};

// A second controller that sends in every cycle, each time at another
// frame: a pitch bend at the centre, which changes nothing heard.
class BusySource
{
public:
    ~BusySource() { close(); }

    bool open()
    {
        m_client = jack_client_open("korvo-busy", JackNoStartServer, nullptr);
        if (!m_client)
            return false;
        m_midi = jack_port_register(m_client, "bend", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(m_client, &BusySource::process, this);
        return m_midi && jack_activate(m_client) == 0;
    }

    void close()
    {
        if (m_client) {
            jack_client_close(m_client);
            m_client = nullptr;
        }
    }

    bool connected() const { return jack_port_connected(m_midi) > 0; }
    int sent() const { return m_sent.load(std::memory_order_relaxed); }

private:
    static int process(jack_nframes_t frames, void* self)
    {
        auto* busy = static_cast<BusySource*>(self);
        void* midi = jack_port_get_buffer(busy->m_midi, frames);
        jack_midi_clear_buffer(midi);
        const int sent = busy->m_sent.load(std::memory_order_relaxed);
        const unsigned char bend[3] = {0xE0, 0x00, 0x40};
        // A stride prime to the period: every frame in turn.
        jack_midi_event_write(midi, jack_nframes_t(sent * 37) % frames, bend, 3);
        busy->m_sent.store(sent + 1, std::memory_order_relaxed);
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_midi = nullptr;
    std::atomic<int> m_sent{0};
};

} // namespace

class tst_KorvoMidiTimingJack : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!JackDummyServer::available())
            QSKIP("jackd is not installed");
        TestEnvironment::useRealBackends();
        ZuConnectionManager::setListenAddress(QHostAddress::LocalHost, 0);
    }

    void notesSoundAtAConstantLatency_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::newRow("one source") << false;
        QTest::newRow("a second source sends every cycle") << true;
    }

    // Sixteen notes, each sent at another frame of the period: each is
    // heard the same time after it was sent, within at most one period,
    // also while another input sends in every cycle.
    void notesSoundAtAConstantLatency()
    {
        QFETCH(bool, busy);
        JackDummyServer server;
        QVERIFY2(server.start(kRate, kPeriod), qPrintable(server.errorString()));
        TimingRig rig;
        QVERIFY(rig.open());
        BusySource other;
        if (busy)
            QVERIFY(other.open());
        {
            KorvoController controller(nullptr, ZuAudioHost::Standalone);
            ZuAudioManager* audio = controller.audioManager();
            QVERIFY(audio->start());
            QTRY_VERIFY_WITH_TIMEOUT(audio->engine()->isRunning(), 10000);
            QCOMPARE(audio->bufferSize(), kPeriod);
            QVERIFY(rig.connectFrom("RtApiJack:.*"));
            // The program finds the keyboard's port and listens to it.
            QTRY_VERIFY_WITH_TIMEOUT(rig.keysConnected(), 10000);
            if (busy)
                QTRY_VERIFY_WITH_TIMEOUT(other.connected(), 10000);
            const int busyBefore = other.sent();

            // Short releases, so that each note dies away before the next.
            KorvoSynthEngine* engine = controller.engine();
            engine->setParameter(KorvoSynthEngine::Eg1Release, 0.0f);
            engine->setParameter(KorvoSynthEngine::Eg2Release, 0.0f);

            // A loaded machine holds up the non-real-time server now and
            // then; rounds go on until enough notes went through undisturbed.
            QVector<int> latencies;
            int disturbed = 0;
            for (int round = 0; round < kMaxRounds && latencies.size() < kNotes; ++round) {
                playRound(rig, &latencies, &disturbed);
                if (QTest::currentTestFailed())
                    return;
            }
            // The second source sent all along.
            if (busy)
                QVERIFY(other.sent() - busyBefore > kNotes * kSpacing / kPeriod);
            QVERIFY2(latencies.size() >= kNotes / 2,
                     qPrintable(QString("only %1 notes went through undisturbed").arg(latencies.size())));

            const auto range = std::minmax_element(latencies.begin(), latencies.end());
            const int spread = *range.second - *range.first;
            QStringList all;
            for (int latency : latencies)
                all.append(QString::number(latency));
            qInfo().noquote() << QString("latency min %1 max %2 spread %3 frames (%4; %5 notes held up)")
                                     .arg(*range.first)
                                     .arg(*range.second)
                                     .arg(spread)
                                     .arg(all.join(' '))
                                     .arg(disturbed);
            QVERIFY2(spread <= 16, qPrintable(QString("spread %1 frames").arg(spread)));
            // One period, and a few frames for the attack to reach the level
            // and for the program's input to run after its stream in a cycle.
            QVERIFY2(*range.second <= kPeriod + 16, qPrintable(QString("latency %1 frames").arg(*range.second)));
            audio->stop();
        }
        other.close();
        rig.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        server.stop();
    }

private:
    static constexpr int kMaxRounds = 6;

    // One note at each offset of the period; the latency of each note that
    // the machine did not hold up.
    void playRound(TimingRig& rig, QVector<int>* latencies, int* disturbed)
    {
        const jack_nframes_t begin = rig.frameTime() + kRate / 4;
        const jack_nframes_t first = begin + kRate / 4 - begin % kPeriod;
        std::vector<Scheduled> messages;
        for (int k = 0; k < kNotes; ++k) {
            const jack_nframes_t on = first + jack_nframes_t(k * kSpacing + k * kOffsetStep);
            // Whatever still sounds (a patch that arrived late with its long
            // release) stops well before the note.
            messages.push_back({on - kHold, {0xB0, 120, 0}});
            messages.push_back({on, {0x90, kNote, 100}});
            messages.push_back({on + kHold, {0x80, kNote, 0}});
        }
        rig.play(messages, begin);
        QTRY_VERIFY_WITH_TIMEOUT(rig.finished(), 30000);
        // The last note's onset is in the record once a few periods passed.
        const jack_nframes_t last = rig.sentAt(3 * kNotes - 1);
        QTRY_VERIFY_WITH_TIMEOUT(int32_t(rig.frameTime() - last) > 4 * kPeriod, 10000);

        for (int k = 0; k < kNotes; ++k) {
            const jack_nframes_t sent = rig.sentAt(3 * k + 1);
            // Silence before the note: the one before has died away. Where
            // it has not (a slow build runs its cycles late), the onset
            // cannot be told from the tail and the note says nothing; a
            // fault that keeps notes sounding leaves too few notes to pass.
            bool quiet = true;
            for (jack_nframes_t f = sent - 4 * kPeriod; f != sent; ++f)
                quiet = quiet && (!rig.carried(f) || std::fabs(rig.at(f)) < kOnsetLevel);
            if (!quiet) {
                ++*disturbed;
                continue;
            }
            int onset = -1;
            bool whole = true;
            for (int d = 0; d < 4 * kPeriod && onset < 0 && whole; ++d) {
                whole = rig.carried(sent + d);
                if (whole && std::fabs(rig.at(sent + d)) >= kOnsetLevel)
                    onset = d;
            }
            // A cycle the loaded server dropped or held up says nothing about
            // the program's timing.
            if (!whole || rig.disturbed(sent - kPeriod, sent + 2 * kPeriod)) {
                ++*disturbed;
                continue;
            }
            QVERIFY2(onset >= 0, qPrintable(QString("note %1 was not heard").arg(k)));
            latencies->append(onset);
        }
    }
};

KORVO_TEST_MAIN_PRIVATE_SHM(tst_KorvoMidiTimingJack)
#include "tst_korvomiditimingjack.moc"
