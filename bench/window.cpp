// What the window costs while it is played: the whole program, drawn on a
// private X server (Xvfb) with Mesa's software OpenGL or with Qt Quick's
// software renderer, playing into a private JACK server, while
//
//   knob       one knob is dragged up and down by the mouse (125 moves a
//              second, two pixels each, as a hand on a mouse gives them);
//   stream     a MIDI controller sends 3000 messages a second (pitch bend,
//              mod wheel and channel aftertouch, a thousand each, every one
//              moving its value) into the program's JACK MIDI input;
//   idle       nothing happens;
//   reference  a plain Qt Quick window of the same size holding one dial of
//              the knob's size (Qt Quick Controls' Dial) with its value as
//              text, dragged the same way: what the toolkit itself costs.
//
//   window [seconds] [chosen|opengl|software|all] [knob|stream|idle|reference|all]
//
// chosen leaves the renderer to the program (Qt's default for the plain
// window); opengl and software ask both for it (QT_QUICK_BACKEND). The
// defaults are 10 seconds, all, all; reference runs knob too. Each case
// runs in a process of its own (the benchmark again), settles, and is
// measured over a stretch of wall time: its CPU time (every thread's,
// printed per thread where it is more than a trace), the frames it drew,
// and the X server's CPU time; the knob's ratio to the reference follows.
// It runs in a private network namespace where it can, so that the
// program's remote-control server reaches no network.

#include "BenchMeasures.h"
#include "JackDummyServer.h"
#include "KorvoController.h"
#include "KorvoEntry.h"
#include "PrivateNamespace.h"
#include "TestEnvironment.h"
#include "XvfbServer.h"
#include "ZuConnectionManager.h"
#include "ZuMidiDevice.h"
#include "ZuMidiManager.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QMap>
#include <QMouseEvent>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QRegExp>
#include <QSGRendererInterface>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>

namespace {

const char kCaseVariable[] = "KORVO_BENCH_WINDOW_CASE";
const char kXServerVariable[] = "KORVO_BENCH_XSERVER_PID";
const char kSizeVariable[] = "KORVO_BENCH_WINDOW_SIZE";
const char kKnobVariable[] = "KORVO_BENCH_KNOB_SIZE";

// Long enough for start-up work, the first scans of the MIDI ports and the
// interface's first animations.
constexpr int kSettleMs = 5000;
// The drag: a mouse reports about 125 times a second.
constexpr int kMoveIntervalMs = 8;
constexpr int kMovePixels = 2;
constexpr int kDragSpanPixels = 120;
// The controller stream.
constexpr int kMessagesPerSecond = 3000;
// A thread's share below this (percent of a core) is not listed.
constexpr double kListedShare = 0.5;

using bench::statCpuSeconds;
using bench::wallSeconds;

struct Sample
{
    double wall = 0.0;
    double cpu = 0.0;
    double xserver = 0.0;
    long frames = 0;
    long changes = 0;
    // Per thread name: threads of one name (the rasterizer's) add up.
    QMap<QString, double> threads;
};

std::atomic<long> g_frames{0};
// How often the dragged dial's value changed: the drag reached it.
std::atomic<long> g_changes{0};

class ChangeCounter : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

public slots:
    void count() { ++g_changes; }
};

void countChanges(QObject* object, const char* signal)
{
    const int index = object->metaObject()->indexOfSignal(signal);
    auto* counter = new ChangeCounter(object);
    if (index >= 0)
        QObject::connect(object, object->metaObject()->method(index), counter,
                         counter->metaObject()->method(counter->metaObject()->indexOfSlot("count()")));
}

Sample sample()
{
    Sample s;
    s.wall = wallSeconds();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    s.cpu = bench::cpuSecondsOf(usage);
    const QByteArray server = qgetenv(kXServerVariable);
    if (!server.isEmpty())
        s.xserver = statCpuSeconds(QString("/proc/%1/stat").arg(QString::fromLatin1(server)));
    s.frames = g_frames.load();
    s.changes = g_changes.load();
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QString name = bench::threadName(task);
        // llvmpipe-0, llvmpipe-1 ...: one line for the rasterizer. Threads
        // that keep the process's name (the audio and MIDI libraries') are
        // told from the main one.
        name.remove(QRegExp("[-:]?[0-9]+$"));
        if (task.toLongLong() == getpid())
            name = QStringLiteral("main (GUI)");
        s.threads[name] += statCpuSeconds(tasks.filePath(task + "/stat"));
    }
    return s;
}

QString rendererName(QQuickWindow* window)
{
    return window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software ? "software" : "opengl";
}

void report(const char* what, QQuickWindow* window, const Sample& a, const Sample& b)
{
    const double wall = b.wall - a.wall;
    std::printf("%s renderer=%s size=%dx%d cpu_percent %.1f frames_per_second %.1f xserver_percent %.1f", what,
                qPrintable(rendererName(window)), window->width(), window->height(), 100.0 * (b.cpu - a.cpu) / wall,
                double(b.frames - a.frames) / wall, 100.0 * (b.xserver - a.xserver) / wall);
    if (b.changes > a.changes)
        std::printf(" dial_changes_per_second %.1f", double(b.changes - a.changes) / wall);
    std::printf("\n");
    for (auto it = b.threads.cbegin(); it != b.threads.cend(); ++it) {
        const double share = 100.0 * (it.value() - a.threads.value(it.key())) / wall;
        if (share >= kListedShare)
            std::printf("  thread %-20s %6.1f %%\n", qPrintable(it.key()), share);
    }
    std::fflush(stdout);
}

// Settles, measures `seconds` while `drive` runs, reports and quits.
void measure(const char* what, QQuickWindow* window, double seconds, const std::function<void()>& startDriving)
{
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [] { ++g_frames; }, Qt::DirectConnection);
    auto* start = new Sample;
    QTimer::singleShot(kSettleMs, window, [=] {
        startDriving();
        // A second of the drive before the count, for its first frames.
        QTimer::singleShot(1000, window, [=] { *start = sample(); });
        QTimer::singleShot(1000 + int(seconds * 1000.0), window, [=] {
            report(what, window, *start, sample());
            delete start;
            QCoreApplication::exit(0);
        });
    });
}

// Drags the item up and down by its centre, a mouse move at a time, from
// the press on; never lets go.
class Drag : public QObject
{
public:
    Drag(QQuickWindow* window, QQuickItem* item)
        : QObject(window), m_window(window)
    {
        m_point = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        send(QEvent::MouseButtonPress);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { step(); });
        m_timer.start(kMoveIntervalMs);
    }

private:
    void step()
    {
        if (std::abs(m_travel + m_direction * kMovePixels) > kDragSpanPixels / 2)
            m_direction = -m_direction;
        m_travel += m_direction * kMovePixels;
        m_point.ry() += m_direction * kMovePixels;
        send(QEvent::MouseMove);
    }

    void send(QEvent::Type type)
    {
        QMouseEvent event(type, m_point, m_window->mapToGlobal(m_point), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QGuiApplication::sendEvent(m_window, &event);
    }

    QQuickWindow* m_window;
    QTimer m_timer;
    QPoint m_point;
    int m_travel = 0;
    int m_direction = -1;
};

QQuickItem* firstOfClass(QQuickItem* item, const char* className)
{
    if (item->isVisible() && item->width() > 0 && std::strcmp(item->metaObject()->className(), className) == 0)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = firstOfClass(child, className))
            return found;
    return nullptr;
}

// A controller on the JACK server: one MIDI output that sends, spread over
// each period, pitch bend, mod wheel and channel aftertouch in turn, each
// value a step on from the last.
class ControllerStream
{
public:
    ~ControllerStream()
    {
        if (m_client)
            jack_client_close(m_client);
    }

    bool open()
    {
        m_client = jack_client_open("Bench Controller", JackNoStartServer, nullptr);
        if (!m_client)
            return false;
        m_port = jack_port_register(m_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        m_rate = double(jack_get_sample_rate(m_client));
        jack_set_process_callback(m_client, &ControllerStream::process, this);
        return m_port && jack_activate(m_client) == 0;
    }

    void start() { m_running.store(true); }
    long sent() const { return m_sent.load(); }

private:
    static int process(jack_nframes_t frames, void* self) { return static_cast<ControllerStream*>(self)->run(frames); }

    int run(jack_nframes_t frames)
    {
        void* buffer = jack_port_get_buffer(m_port, frames);
        jack_midi_clear_buffer(buffer);
        if (!m_running.load())
            return 0;
        const double perFrame = kMessagesPerSecond / m_rate;
        for (jack_nframes_t frame = 0; frame < frames; ++frame) {
            m_due += perFrame;
            if (m_due < 1.0)
                continue;
            m_due -= 1.0;
            unsigned char message[3];
            size_t size = 3;
            const long n = m_sent.load(std::memory_order_relaxed) / 3;
            switch (m_sent.load(std::memory_order_relaxed) % 3) {
            case 0: { // a bend sweeping its whole range in a second and a half
                const int bend = triangle(n * 11, 16383);
                message[0] = 0xE0;
                message[1] = (unsigned char)(bend & 0x7f);
                message[2] = (unsigned char)(bend >> 7);
                break;
            }
            case 1:
                message[0] = 0xB0;
                message[1] = 1;
                message[2] = (unsigned char)triangle(n, 127);
                break;
            default:
                message[0] = 0xD0;
                message[1] = (unsigned char)triangle(n, 127);
                size = 2;
                break;
            }
            jack_midi_event_write(buffer, frame, message, size);
            m_sent.fetch_add(1, std::memory_order_relaxed);
        }
        return 0;
    }

    static int triangle(long step, int top)
    {
        const long phase = step % (2L * top);
        return int(phase <= top ? phase : 2L * top - phase);
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_port = nullptr;
    double m_rate = 44100.0;
    double m_due = 0.0;
    std::atomic<bool> m_running{false};
    std::atomic<long> m_sent{0};
};

QSize sizeFrom(const char* variable, const QSize& fallback)
{
    const QList<QByteArray> parts = qgetenv(variable).split('x');
    if (parts.size() != 2)
        return fallback;
    return QSize(parts.at(0).toInt(), parts.at(1).toInt());
}

int runProgram(const QString& what, double seconds, char** argv)
{
    // The environment's defaults are a test's: the renderer stays the one
    // this case was started with.
    const QByteArray renderer = qgetenv("QT_QUICK_BACKEND");
    TestEnvironment environment;
    if (renderer.isEmpty())
        qunsetenv("QT_QUICK_BACKEND");
    TestEnvironment::useRealBackends();
    ZuConnectionManager::setListenAddress(QHostAddress::LocalHost, 0);
    std::unique_ptr<ControllerStream> stream;
    int argc = 1;
    return runKorvo(argc, argv, [&](QQuickView* view, KorvoController* controller) {
        if (what == "knob") {
            measure("knob", view, seconds, [view] {
                QQuickItem* dial = firstOfClass(view->contentItem(), "ZuKnobView");
                if (!dial) {
                    std::fprintf(stderr, "no knob on the screen\n");
                    QCoreApplication::exit(1);
                    return;
                }
                std::printf("window_size %dx%d knob_size %.0fx%.0f\n", view->width(), view->height(),
                            dial->width(), dial->height());
                countChanges(dial, "valueChanged()");
                new Drag(view, dial);
            });
        } else if (what == "stream") {
            stream = std::make_unique<ControllerStream>();
            if (!stream->open()) {
                std::fprintf(stderr, "no JACK client for the controller\n");
                QCoreApplication::exit(1);
                return;
            }
            ControllerStream* source = stream.get();
            measure("stream", view, seconds, [source, controller] {
                ZuMidiDevice* input = controller->midiManager()->inputDeviceNamed("Bench Controller:out");
                if (!input || !input->active())
                    std::fprintf(stderr, "the controller's port is not an active input\n");
                source->start();
            });
        } else {
            measure("idle", view, seconds, [] {});
        }
    });
}

// The toolkit alone: a window of the program's size, one dial of its knob's
// size in the program's colours, its value beside it as text.
int runReference(double seconds, int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QSize size = sizeFrom(kSizeVariable, QSize(1280, 800));
    const QSize knob = sizeFrom(kKnobVariable, QSize(80, 80));
    QQmlApplicationEngine engine;
    engine.loadData(QString(R"(
import QtQuick 2.12
import QtQuick.Window 2.12
import QtQuick.Controls 2.12
Window {
    width: %1; height: %2; visible: true; color: "#1d1f21"
    Dial {
        id: dial; objectName: "dial"; x: 100; y: 100; width: %3; height: %4
        inputMode: Dial.Vertical; value: 0.5
    }
    Text { anchors.top: dial.bottom; anchors.horizontalCenter: dial.horizontalCenter
           color: "white"; text: dial.value.toFixed(3) }
}
)")
                        .arg(size.width())
                        .arg(size.height())
                        .arg(knob.width())
                        .arg(knob.height())
                        .toUtf8());
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    measure("reference", window, seconds, [window] {
        QQuickItem* dial = window->findChild<QQuickItem*>("dial");
        countChanges(dial, "valueChanged()");
        new Drag(window, dial);
    });
    return app.exec();
}

// Runs one case in a process of its own; its lines go to ours.
QByteArray runCase(const QString& what, const QString& renderer, double seconds, const XvfbServer& x,
                   qint64 xPid, const QByteArray& windowSize, const QByteArray& knobSize)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kCaseVariable, what);
    env.insert(kXServerVariable, QString::number(xPid));
    env.insert("DISPLAY", x.display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("LIBGL_ALWAYS_SOFTWARE", "1");
    // The program is asked for a renderer or left to choose; the plain
    // window takes Qt's default (OpenGL) unless software is asked for.
    if (renderer == "software" || (renderer == "opengl" && what != "reference"))
        env.insert("QT_QUICK_BACKEND", renderer);
    else
        env.remove("QT_QUICK_BACKEND");
    if (!windowSize.isEmpty())
        env.insert(kSizeVariable, QString::fromLatin1(windowSize));
    if (!knobSize.isEmpty())
        env.insert(kKnobVariable, QString::fromLatin1(knobSize));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QString::number(seconds)});
    if (!child.waitForFinished(int(seconds * 1000.0) + 120000)) {
        child.kill();
        child.waitForFinished();
    }
    const QByteArray out = child.readAllStandardOutput();
    std::fputs(out.constData(), stdout);
    std::fflush(stdout);
    return out;
}

double figureOf(const QByteArray& lines, const QByteArray& key)
{
    for (const QByteArray& line : lines.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        const int at = words.indexOf(key);
        if (at >= 0 && at + 1 < words.size())
            return words.at(at + 1).toDouble();
    }
    return -1.0;
}

QByteArray wordAfter(const QByteArray& lines, const QByteArray& key)
{
    for (const QByteArray& line : lines.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        const int at = words.indexOf(key);
        if (at >= 0 && at + 1 < words.size())
            return words.at(at + 1);
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : 10.0;
    const QString what = QString::fromLocal8Bit(qgetenv(kCaseVariable));
    if (what == "reference")
        return runReference(seconds, argc, argv);
    if (!what.isEmpty())
        return runProgram(what, seconds, argv);

    static const char* const networkFlags[] = {"-n", "-rn"};
    PrivateNamespace::reexec("KORVO_BENCH_PRIVATE_NET", networkFlags, 2,
                             "ip link set lo up 2>/dev/null; exec \"$0\" \"$@\"", argc, argv);
    JackDummyServer::enterPrivateShm(argc, argv);
    const QString renderers = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("all");
    const QString cases = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("all");
    const QStringList allCases = {"knob", "reference", "stream", "idle"};
    const QStringList allRenderers = {"chosen", "opengl", "software"};
    if (seconds <= 0.0 || (renderers != "all" && !allRenderers.contains(renderers))
        || (cases != "all" && !allCases.contains(cases))) {
        std::fprintf(stderr,
                     "usage: %s [seconds] [chosen|opengl|software|all] [knob|stream|idle|reference|all]\n",
                     argv[0]);
        return 2;
    }

    QCoreApplication app(argc, argv);
    TestEnvironment environment;
    if (!XvfbServer::available() || !JackDummyServer::available()) {
        std::fprintf(stderr, "Xvfb and jackd are needed\n");
        return 1;
    }
    XvfbServer x;
    if (!x.start(QStringLiteral("1920x1200x24"))) {
        std::fprintf(stderr, "%s\n", qPrintable(x.errorString()));
        return 1;
    }
    JackDummyServer jack;
    if (!jack.start(44100, 256)) {
        std::fprintf(stderr, "no JACK server: %s\n", qPrintable(jack.errorString()));
        return 1;
    }

    std::printf("window seconds=%.0f messages_per_second=%d\n", seconds, kMessagesPerSecond);
    std::fflush(stdout);
    const QStringList rendererList = renderers == "all" ? allRenderers : QStringList{renderers};
    for (const QString& renderer : rendererList) {
        QByteArray windowSize, knobSize;
        double knobCpu = -1.0;
        std::printf("asked=%s\n", qPrintable(renderer));
        std::fflush(stdout);
        if (cases == "all" || cases == "knob" || cases == "reference") {
            const QByteArray knob = runCase("knob", renderer, seconds, x, x.pid(), {}, {});
            windowSize = wordAfter(knob, "window_size");
            knobSize = wordAfter(knob, "knob_size");
            knobCpu = figureOf(knob, "cpu_percent");
            const QByteArray reference = runCase("reference", renderer, seconds, x, x.pid(), windowSize, knobSize);
            const double referenceCpu = figureOf(reference, "cpu_percent");
            if (knobCpu > 0.0 && referenceCpu > 0.0)
                std::printf("knob_to_reference asked=%s %.2f\n", qPrintable(renderer), knobCpu / referenceCpu);
        }
        if (cases == "all" || cases == "stream")
            runCase("stream", renderer, seconds, x, x.pid(), {}, {});
        if (cases == "all" || cases == "idle")
            runCase("idle", renderer, seconds, x, x.pid(), {}, {});
    }
    std::fflush(stdout);
    return 0;
}

#include "window.moc"
