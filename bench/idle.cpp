// What the program costs while nobody plays it: the whole program (window,
// controller, audio stream) runs with no note held and no peer connected;
// once start-up and the effects' tails are over, the process's CPU time and
// its threads' wake-ups are counted over a fixed stretch of wall time.
//
//   idle [seconds] [jack|offline|floor] [shown|hidden|minimised]
//
// The arguments are positional; the defaults are 10 seconds, jack, shown.
// jack starts a private JACK server on the dummy driver (44.1 kHz, 256
// frames) and runs the real audio and MIDI back ends against it; offline
// runs no audio stream at all; floor runs no program, only a bare client
// on the same server that writes silence: what any JACK client costs here. The window is drawn by the platform the
// environment names (offscreen with the software renderer unless set).
//
// The synthesizer's own render is timed apart on the audio thread, so that
// the figures tell its silent path from the back end's period and the rest.

#include "BenchMeasures.h"
#include "JackDummyServer.h"
#include "KorvoController.h"
#include "KorvoEntry.h"
#include "TestEnvironment.h"
#include "KorvoSynthEngine.h"
#include "ZuAudioEngine.h"
#include "ZuAudioManager.h"
#include "ZuAudioObject.h"
#include "ZuConnectionManager.h"

#include <jack/jack.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QQuickView>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

// Long enough for start-up work and for a reverb tail to fall silent.
constexpr int kSettleMs = 4000;
// The program's also for an unheard tape delay to rest: its lines must have
// held nothing but hiss for their length, ten seconds.
constexpr int kProgramSettleMs = 12000;

using bench::monotonicNs;
using bench::statCpuSeconds;
using bench::wallSeconds;

// Heads the chain and adds up the time the audio thread spends in the render
// of the link behind it.
class RenderTimer : public bench::ChainHead
{
public:
    void processInterleaved(float* output, const float* input, int frames) override
    {
        const int64_t start = monotonicNs();
        m_next->processInterleaved(output, input, frames);
        m_ns.fetch_add(monotonicNs() - start, std::memory_order_relaxed);
    }
    double seconds() const { return double(m_ns.load(std::memory_order_relaxed)) * 1e-9; }

private:
    std::atomic<int64_t> m_ns{0};
};

RenderTimer g_renderTimer;

struct ThreadSample
{
    long wakeups = 0; // voluntary context switches: who wakes up
    double cpu = 0.0; // seconds of user and system time
};

struct Sample
{
    double wall = 0.0;
    double cpu = 0.0;
    double render = 0.0; // of it, in the synthesizer's render
    long wakeups = 0;
    // Per thread, by name/id.
    QMap<QString, ThreadSample> threads;
};

Sample sample()
{
    Sample s;
    s.wall = wallSeconds();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    s.cpu = bench::cpuSecondsOf(usage);
    s.wakeups = usage.ru_nvcsw + usage.ru_nivcsw;
    s.render = g_renderTimer.seconds();
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ThreadSample& thread = s.threads[bench::threadName(task) + "/" + task];
        thread.wakeups = bench::readSwitches(tasks.filePath(task + "/status")).voluntary;
        thread.cpu = statCpuSeconds(tasks.filePath(task + "/stat"));
    }
    return s;
}

void report(const Sample& a, const Sample& b, const QString& backend, const QString& window)
{
    const double wall = b.wall - a.wall;
    std::printf("idle backend=%s window=%s seconds=%.1f\n", qPrintable(backend), qPrintable(window), wall);
    std::printf("cpu_share_percent %.3f\n", 100.0 * (b.cpu - a.cpu) / wall);
    std::printf("synth_render_share_percent %.3f\n", 100.0 * (b.render - a.render) / wall);
    std::printf("wakeups_per_second %.1f\n", double(b.wakeups - a.wakeups) / wall);
    for (auto it = b.threads.cbegin(); it != b.threads.cend(); ++it) {
        const ThreadSample before = a.threads.value(it.key());
        const double rate = double(it.value().wakeups - before.wakeups) / wall;
        const double share = 100.0 * (it.value().cpu - before.cpu) / wall;
        if (rate >= 0.5 || share > 0.0)
            std::printf("  thread %-24s %6.1f wake-ups/s %6.2f %%\n", qPrintable(it.key()), rate, share);
    }
    std::fflush(stdout);
}

// A client that only writes silence to two outputs.
int floorRun(double seconds)
{
    struct Outputs
    {
        jack_port_t* left = nullptr;
        jack_port_t* right = nullptr;
    } outputs;
    jack_client_t* client = jack_client_open("idle floor", JackNoStartServer, nullptr);
    if (!client) {
        std::fprintf(stderr, "no JACK client\n");
        return 1;
    }
    outputs.left = jack_port_register(client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    outputs.right = jack_port_register(client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(
        client,
        [](jack_nframes_t frames, void* arg) {
            const auto* out = static_cast<Outputs*>(arg);
            for (jack_port_t* port : {out->left, out->right})
                std::memset(jack_port_get_buffer(port, frames), 0, frames * sizeof(float));
            return 0;
        },
        &outputs);
    jack_activate(client);
    usleep(useconds_t(kSettleMs) * 1000);
    const Sample start = sample();
    usleep(useconds_t(seconds * 1e6));
    report(start, sample(), QStringLiteral("floor"), QStringLiteral("none"));
    jack_client_close(client);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : 10.0;
    const QString backend = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("jack");
    const QString window = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("shown");
    if (backend != "offline")
        JackDummyServer::enterPrivateShm(argc, argv);
    if (seconds <= 0.0 || (backend != "jack" && backend != "offline" && backend != "floor")
        || (window != "shown" && window != "hidden" && window != "minimised")) {
        std::fprintf(stderr, "usage: %s [seconds] [jack|offline|floor] [shown|hidden|minimised]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");

    // Settings and data in a fresh folder, never the user's.
    TestEnvironment environment;
    std::unique_ptr<JackDummyServer> jack;
    std::unique_ptr<QCoreApplication> floorApp;
    if (backend == "floor")
        floorApp = std::make_unique<QCoreApplication>(argc, argv);
    if (backend != "offline") {
        if (!JackDummyServer::available()) {
            std::fprintf(stderr, "jackd is not installed\n");
            return 1;
        }
        jack = std::make_unique<JackDummyServer>();
        if (!jack->start(44100, 256)) {
            std::fprintf(stderr, "no JACK server: %s\n", qPrintable(jack->errorString()));
            return 1;
        }
        TestEnvironment::useRealBackends();
    }
    if (backend == "floor")
        return floorRun(seconds);
    ZuConnectionManager::setListenAddress(QHostAddress::LocalHost, 0);

    Sample start;
    int programArgc = 1;
    const int result = runKorvo(programArgc, argv, [&](QQuickView* view, KorvoController* controller) {
        // The chain is only relinked while no stream runs.
        ZuAudioManager* audio = controller->audioManager();
        const bool running = audio->engine()->isRunning();
        audio->stop();
        g_renderTimer.setNext(controller->engine());
        audio->setNext(&g_renderTimer);
        if (running)
            audio->start();
        if (window == "hidden")
            view->hide();
        else if (window == "minimised")
            view->showMinimized();
        QTimer::singleShot(kProgramSettleMs, view, [&] { start = sample(); });
        QTimer::singleShot(kProgramSettleMs + int(seconds * 1000.0), view, [&] {
            report(start, sample(), backend, window);
            QCoreApplication::exit(0);
        });
    });
    return result;
}
