// What the running program's audio thread costs per frame with eight held
// notes, beside what the same engine costs rendered offline, and where the
// difference goes. A private JACK server on the dummy driver (44.1 kHz, 256
// frames, as the JACK tests start it) runs the program's real audio back
// end; the notes are held through the engine, as the on-screen keyboard
// holds them, on the program's default patch. Every figure is CPU time per
// frame of audio, best of the rounds (the machine may share its cores), with
// how often a block ran on another processor than the one before:
//
//   offline             a new engine with the program's patch and notes,
//                       rendered block after block as bench/render does
//   offline, paced      the same engine called directly, each block after
//                       a sleep of one JACK period (the caches and address
//                       translations go cold): the time in the engine
//   bare client         the same engine rendered by a JACK client of this
//                       process alone: no RtAudio, no program around it
//   program             the program's audio thread (RtAudio's JACK client),
//                       window shown, then hidden; of it, in the engine
//   floor               a JACK client that writes silence, beside the
//                       program: what a period's wake-up costs any client
//   program's engine    the program's own engine after its stream stopped,
//                       rendered offline on this thread
//
//   audio_thread [seconds=6] [rounds=3] [notes=8]
//
// The window is drawn by the platform the environment names (offscreen
// with the software renderer unless set).

#include "BenchMeasures.h"
#include "JackDummyServer.h"
#include "KorvoController.h"
#include "KorvoEntry.h"
#include "KorvoSynthEngine.h"
#include "OfflineAudioEngine.h"
#include "TestEnvironment.h"
#include "ZuAudioEngine.h"
#include "ZuAudioManager.h"
#include "ZuAudioObject.h"
#include "ZuConnectionManager.h"
#include "ZuPatch.h"

#include <jack/jack.h>

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QQuickView>
#include <QThread>
#include <QTimer>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kPeriod = 256;
// Notes sound their attack and decay before anything is measured.
constexpr int kSettleMs = 3000;

using bench::clockNs;
using bench::monotonicNs;
using bench::Switches;

int note(int k)
{
    return 48 + (7 * k) % 36;
}

// The process's memory on transparent huge pages, in kB.
long hugePagesKb()
{
    QFile file(QStringLiteral("/proc/self/smaps_rollup"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("AnonHugePages:"))
            return line.mid(14).trimmed().split(' ').value(0).toLong();
    return -1;
}

// What a thread that renders blocks tells the measuring thread: who it is,
// how many frames it rendered and how long the engine took of it.
class BlockCounter
{
public:
    // On the rendering thread, first thing in each block.
    void enter()
    {
        if (!m_known.load(std::memory_order_acquire)) {
            m_thread = pthread_self();
            m_tid = long(syscall(SYS_gettid));
            m_csr = _mm_getcsr();
            m_known.store(true, std::memory_order_release);
        }
        // A block on another processor than the last finds none of its
        // caches there.
        const int cpu = sched_getcpu();
        if (cpu != m_cpu)
            m_moves.fetch_add(1, std::memory_order_relaxed);
        m_cpu = cpu;
    }
    void rendered(int frames, int64_t ns)
    {
        m_frames.fetch_add(frames, std::memory_order_relaxed);
        m_ns.fetch_add(ns, std::memory_order_relaxed);
        m_blocks.fetch_add(1, std::memory_order_relaxed);
        m_lastBlock.store(frames, std::memory_order_relaxed);
    }

    bool known() const { return m_known.load(std::memory_order_acquire); }
    long tid() const { return m_tid; }
    unsigned int csr() const { return m_csr; }
    int lastBlock() const { return m_lastBlock.load(std::memory_order_relaxed); }

    struct Reading
    {
        int64_t cpuNs = 0;    // the thread's CPU time
        int64_t engineNs = 0; // of it, in the engine
        int64_t frames = 0;
        int64_t blocks = 0;
        int64_t moves = 0;
        Switches switches;
    };
    Reading read() const
    {
        Reading r;
        clockid_t clock;
        if (known() && pthread_getcpuclockid(m_thread, &clock) == 0)
            r.cpuNs = clockNs(clock);
        r.engineNs = m_ns.load(std::memory_order_relaxed);
        r.frames = m_frames.load(std::memory_order_relaxed);
        r.blocks = m_blocks.load(std::memory_order_relaxed);
        r.moves = m_moves.load(std::memory_order_relaxed);
        if (known())
            r.switches = bench::readSwitches(QStringLiteral("/proc/self/task/%1/status").arg(m_tid));
        return r;
    }

private:
    std::atomic<bool> m_known{false};
    pthread_t m_thread{};
    long m_tid = 0;
    unsigned int m_csr = 0;
    std::atomic<int64_t> m_frames{0};
    std::atomic<int64_t> m_ns{0};
    std::atomic<int64_t> m_blocks{0};
    std::atomic<int> m_lastBlock{0};
    int m_cpu = -1;
    std::atomic<int64_t> m_moves{0};
};

// Heads the program's chain and times the engine behind it.
class Probe : public bench::ChainHead
{
public:
    void processInterleaved(float* output, const float* input, int frames) override
    {
        counter.enter();
        const int64_t start = monotonicNs();
        m_next->processInterleaved(output, input, frames);
        counter.rendered(frames, monotonicNs() - start);
    }

    BlockCounter counter;
};

// The best of the rounds, and of the same rounds what the engine took.
struct Figure
{
    double best = 0.0;
    double engine = 0.0;
    double wakeups = 0.0;     // voluntary switches per period
    double preemptions = 0.0; // involuntary switches per period
    double moves = 0.0;       // blocks on another processor than the last
    int rounds = 0;

    void add(const BlockCounter::Reading& a, const BlockCounter::Reading& b)
    {
        const double frames = double(b.frames - a.frames);
        if (frames <= 0)
            return;
        const double cost = double(b.cpuNs - a.cpuNs) / frames;
        if (rounds++ == 0 || cost < best) {
            best = cost;
            engine = double(b.engineNs - a.engineNs) / frames;
            const double periods = frames / kPeriod;
            wakeups = double(b.switches.voluntary - a.switches.voluntary) / periods;
            preemptions = double(b.switches.involuntary - a.switches.involuntary) / periods;
            moves = double(b.moves - a.moves) / double(std::max<int64_t>(1, b.blocks - a.blocks));
        }
    }
};

// A patch holding what the program's engine plays.
void copyPatch(KorvoSynthEngine* from, ZuPatch* to)
{
    const auto table = from->parameters();
    for (auto it = table.constBegin(); it != table.constEnd(); ++it)
        to->setParameter(it.key(), from->getParameter(it.key()), false);
}

// A new engine on the program's patch, its notes held.
struct FreshEngine
{
    FreshEngine(KorvoSynthEngine* program, int notes)
    {
        copyPatch(program, &patch);
        engine.setRenderPaths(program->renderPaths());
        engine.setSampleRate(kRate);
        engine.setPatch(&patch);
        for (int k = 0; k < notes; ++k)
            engine.noteOnAt(note(k), 100, 0, false);
    }
    ZuPatch patch;
    KorvoSynthEngine engine;
};

// The engine rendered through the offline back end, as bench/render does:
// CPU ns per frame.
double renderOffline(ZuAudioObject* engine, int frames)
{
    OfflineAudio audio(kRate, kPeriod);
    audio.manager->setNext(engine);
    const int64_t start = clockNs(CLOCK_THREAD_CPUTIME_ID);
    const int chunk = kPeriod * 64;
    for (int done = 0; done < frames; done += chunk)
        audio.render(chunk, kPeriod);
    const double cost = double(clockNs(CLOCK_THREAD_CPUTIME_ID) - start) / frames;
    audio.manager->setNext(nullptr);
    return cost;
}

// The engine called as the live thread calls it, each block after a sleep
// of one period: ns per frame in the engine, as the live figures time it.
struct Paced
{
    double engine = 0.0;
    double moves = 0.0; // blocks on another processor than the last
};

Paced renderPaced(KorvoSynthEngine* engine, int frames)
{
    std::vector<float> out(size_t(kPeriod) * 2);
    const unsigned int csr = _mm_getcsr();
    _mm_setcsr(csr | 0x8040);
    const timespec pause{0, long(1e9 * kPeriod / kRate)};
    int64_t ns = 0;
    int moves = 0, blocks = 0, cpu = sched_getcpu();
    for (int done = 0; done < frames; done += kPeriod, ++blocks) {
        nanosleep(&pause, nullptr);
        const int now = sched_getcpu();
        moves += now != cpu;
        cpu = now;
        const int64_t start = monotonicNs();
        engine->processInterleaved(out.data(), nullptr, kPeriod);
        ns += monotonicNs() - start;
    }
    _mm_setcsr(csr);
    return Paced{double(ns) / frames, double(moves) / std::max(1, blocks)};
}

// A JACK client of this process that renders an engine (or writes silence
// where there is none) to two outputs.
class BareClient
{
public:
    explicit BareClient(KorvoSynthEngine* engine) : m_engine(engine) {}
    ~BareClient() { close(); }

    bool open(const char* name)
    {
        m_client = jack_client_open(name, JackNoStartServer, nullptr);
        if (!m_client)
            return false;
        m_left = jack_port_register(m_client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        m_right = jack_port_register(m_client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        m_buffer.assign(size_t(jack_get_buffer_size(m_client)) * 2, 0.0f);
        jack_set_process_callback(m_client, &BareClient::process, this);
        return jack_activate(m_client) == 0;
    }
    void close()
    {
        if (m_client)
            jack_client_close(m_client);
        m_client = nullptr;
    }

    BlockCounter counter;

private:
    static int process(jack_nframes_t frames, void* self)
    {
        auto* client = static_cast<BareClient*>(self);
        client->counter.enter();
        auto* left = static_cast<float*>(jack_port_get_buffer(client->m_left, frames));
        auto* right = static_cast<float*>(jack_port_get_buffer(client->m_right, frames));
        if (!client->m_engine || frames * 2 > client->m_buffer.size()) {
            std::memset(left, 0, frames * sizeof(float));
            std::memset(right, 0, frames * sizeof(float));
            client->counter.rendered(int(frames), 0);
            return 0;
        }
        _mm_setcsr(_mm_getcsr() | 0x8040);
        float* out = client->m_buffer.data();
        const int64_t start = monotonicNs();
        client->m_engine->processInterleaved(out, nullptr, int(frames));
        client->counter.rendered(int(frames), monotonicNs() - start);
        for (jack_nframes_t i = 0; i < frames; ++i) {
            left[i] = out[2 * i];
            right[i] = out[2 * i + 1];
        }
        return 0;
    }

    KorvoSynthEngine* m_engine;
    jack_client_t* m_client = nullptr;
    jack_port_t* m_left = nullptr;
    jack_port_t* m_right = nullptr;
    std::vector<float> m_buffer;
};

// Waits `ms` with the event loop running (the window goes on drawing).
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Rounds of `seconds` over the counters given, each kept to its best.
void measure(int rounds, double seconds, std::initializer_list<std::pair<BlockCounter*, Figure*>> runs)
{
    for (int round = 0; round < rounds; ++round) {
        std::vector<BlockCounter::Reading> start;
        for (const auto& run : runs)
            start.push_back(run.first->read());
        wait(int(seconds * 1000.0));
        int k = 0;
        for (const auto& run : runs)
            run.second->add(start[size_t(k++)], run.first->read());
    }
}

void printFigure(const char* name, const Figure& f, double offline)
{
    std::printf("%-26s %6.1f ns per frame (%.2f times offline); in the engine %.1f; "
                "%.2f wake-ups, %.3f preemptions per period; %.0f %% of blocks on another "
                "processor\n",
                name, f.best, f.best / offline, f.engine, f.wakeups, f.preemptions, 100.0 * f.moves);
}

struct Options
{
    double seconds = 6.0;
    int rounds = 3;
    int notes = 8;
};

void run(QQuickView* view, KorvoController* controller, const Options& options)
{
    ZuAudioManager* audio = controller->audioManager();
    KorvoSynthEngine* programEngine = controller->engine();
    const int frames = int(options.seconds * kRate);
    const unsigned int cpu = unsigned(sched_getcpu());
    std::printf("processor of the GUI thread: %u; cores allowed: %d\n", cpu, QThread::idealThreadCount());

    // The program's stream rests while the offline and bare runs measure.
    audio->stop();
    double offline = 0.0;
    Paced paced;
    {
        FreshEngine fresh(programEngine, options.notes);
        renderOffline(&fresh.engine, kRate * 2);
        for (int round = 0; round < options.rounds; ++round) {
            const double o = renderOffline(&fresh.engine, frames);
            const Paced p = renderPaced(&fresh.engine, frames / 4);
            offline = round == 0 ? o : std::min(offline, o);
            if (round == 0 || p.engine < paced.engine)
                paced = p;
        }
    }
    Figure bare, bareFloor;
    {
        FreshEngine fresh(programEngine, options.notes);
        BareClient client(&fresh.engine), silent(nullptr);
        if (!client.open("bench engine") || !silent.open("bench floor")) {
            std::printf("bare client: JACK refused it\n");
        } else {
            wait(kSettleMs);
            measure(options.rounds, options.seconds, {{&client.counter, &bare}, {&silent.counter, &bareFloor}});
        }
    }

    // The program: its chain headed by the probe, the notes held as the
    // on-screen keyboard holds them.
    Probe probe;
    probe.setNext(programEngine);
    audio->setNext(&probe);
    audio->start();
    for (int k = 0; k < options.notes; ++k)
        programEngine->noteOnAt(note(k), 100, 0, false);
    BareClient floorClient(nullptr);
    const bool haveFloor = floorClient.open("bench floor");
    wait(kSettleMs);
    Figure shown, shownFloor, hidden, hiddenFloor;
    if (haveFloor) {
        measure(options.rounds, options.seconds, {{&probe.counter, &shown}, {&floorClient.counter, &shownFloor}});
        view->hide();
        wait(1000);
        measure(options.rounds, options.seconds, {{&probe.counter, &hidden}, {&floorClient.counter, &hiddenFloor}});
        view->show();
    }
    floorClient.close();
    const int block = probe.counter.lastBlock();
    const unsigned int csr = probe.counter.csr();
    audio->stop();

    // The program's own engine, its notes still held, offline; then back
    // in the program's chain (the offline manager it was lent to is gone).
    double programOffline = 0.0;
    for (int round = 0; round < options.rounds; ++round) {
        const double o = renderOffline(programEngine, frames);
        programOffline = round == 0 ? o : std::min(programOffline, o);
    }
    audio->setNext(programEngine);

    std::printf("\n%d notes, %d Hz, %d frames a period; the engine is called with %d frames; "
                "FTZ %s, DAZ %s on the program's audio thread\n",
                options.notes, kRate, kPeriod, block, (csr & 0x8000) ? "on" : "off",
                (csr & 0x0040) ? "on" : "off");
    std::printf("memory on huge pages: %ld kB\n", hugePagesKb());
    std::printf("%-26s %6.1f ns per frame\n", "offline", offline);
    std::printf("%-26s %6.1f ns per frame in the engine (%.2f times offline); %.0f %% of blocks "
                "on another processor\n",
                "offline, paced by period", paced.engine, paced.engine / offline, 100.0 * paced.moves);
    printFigure("bare client", bare, offline);
    printFigure("  its floor beside it", bareFloor, offline);
    printFigure("program, window shown", shown, offline);
    printFigure("  floor beside it", shownFloor, offline);
    printFigure("program, window hidden", hidden, offline);
    printFigure("  floor beside it", hiddenFloor, offline);
    std::printf("%-26s %6.1f ns per frame (%.2f times offline)\n", "program's engine offline",
                programOffline, programOffline / offline);
    std::printf("live over offline: %.2f (aim <= 2), window shown\n", shown.best / offline);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    JackDummyServer::enterPrivateShm(argc, argv);
    Options options;
    if (argc > 1)
        options.seconds = std::max(1.0, atof(argv[1]));
    if (argc > 2)
        options.rounds = std::max(1, atoi(argv[2]));
    if (argc > 3)
        options.notes = std::clamp(atoi(argv[3]), 0, 8);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");

    TestEnvironment environment;
    if (!JackDummyServer::available()) {
        std::fprintf(stderr, "jackd is not installed\n");
        return 1;
    }
    JackDummyServer jack;
    if (!jack.start(kRate, kPeriod)) {
        std::fprintf(stderr, "no JACK server: %s\n", qPrintable(jack.errorString()));
        return 1;
    }
    TestEnvironment::useRealBackends();
    ZuConnectionManager::setListenAddress(QHostAddress::LocalHost, 0);

    int programArgc = 1;
    return runKorvo(programArgc, argv, [&](QQuickView* view, KorvoController* controller) {
        QTimer::singleShot(kSettleMs, view, [=] {
            run(view, controller, options);
            QCoreApplication::exit(0);
        });
    });
}
