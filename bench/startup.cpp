// How long the program takes to come up: from exec of the real binary to its
// main window mapped on the X server, and to the first frame drawn into it,
// seen from outside as a window manager would see them.
//
//   startup [runs] [jack|none] [program]
//
// The defaults are 5 runs, jack, and the korvo binary of this build. jack
// starts a private JACK server on the dummy driver (44.1 kHz, 256 frames)
// for the program's audio and MIDI; none gives it no sound server at all,
// so that every audio and MIDI API is tried and fails. Without a DISPLAY the
// benchmark runs itself under xvfb-run (the program draws with Mesa's
// software OpenGL). It runs in a private network namespace where it can, so
// that the program's remote-control server and service announcement reach
// no network.
//
// Every run starts in the same fresh HOME; one untimed run first writes the
// settings and the saved state a musician's later starts find, and warms
// the file cache.

#include "BenchMeasures.h"
#include "JackDummyServer.h"
#include "PrivateNamespace.h"
#include "TestEnvironment.h"
#include "ZuClock.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QFileInfo>
#include <QString>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// A run that has not mapped its window by then has failed.
constexpr double kGiveUpSeconds = 30.0;
// How often the window's pixels are read while waiting for the first frame.
constexpr int kFramePollMs = 2;

double now()
{
    return double(ZuClock::monotonicNow()) * 1e-9;
}

struct Run
{
    double mapped = -1.0; // seconds from exec
    double drawn = -1.0;
    double closed = -1.0; // from the quit signal to the process's end
    // CPU time until the map: of the main thread alone (what the map waits
    // for, whatever else the machine runs) and of all the program's threads.
    double mainCpu = -1.0;
    double allCpu = -1.0;
};

// Seconds a thread has run, from the scheduler's count in nanoseconds.
double runTimeOf(const QString& schedstat)
{
    FILE* file = std::fopen(qPrintable(schedstat), "r");
    if (!file)
        return -1.0;
    unsigned long long ns = 0;
    const bool read = std::fscanf(file, "%llu", &ns) == 1;
    std::fclose(file);
    return read ? double(ns) * 1e-9 : -1.0;
}


void readCpu(pid_t pid, Run& run)
{
    run.mainCpu = runTimeOf(QString("/proc/%1/task/%1/schedstat").arg(pid));
    // The whole process, threads that ended included.
    run.allCpu = bench::statCpuSeconds(QString("/proc/%1/stat").arg(pid), -1.0);
}

// One row and one column through the middle of the window, as the server
// holds them.
QByteArray crossOf(xcb_connection_t* x, xcb_window_t window, int width, int height)
{
    QByteArray pixels;
    const struct
    {
        int x, y, w, h;
    } strips[] = {{0, height / 2, width, 1}, {width / 2, 0, 1, height}};
    for (const auto& s : strips) {
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            x, xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(s.x), int16_t(s.y), uint16_t(s.w),
                             uint16_t(s.h), ~0u),
            nullptr);
        if (!reply)
            return {};
        pixels.append(reinterpret_cast<const char*>(xcb_get_image_data(reply)), xcb_get_image_data_length(reply));
        free(reply);
    }
    return pixels;
}

xcb_generic_event_t* waitForEvent(xcb_connection_t* x, double deadline)
{
    while (now() < deadline) {
        if (xcb_generic_event_t* event = xcb_poll_for_event(x))
            return event;
        pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
        poll(&fd, 1, 5);
    }
    return nullptr;
}

bool waitForExit(pid_t pid, double seconds)
{
    const double deadline = now() + seconds;
    while (now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return true;
        usleep(1000);
    }
    return false;
}

Run runOnce(xcb_connection_t* x, xcb_window_t root, const QByteArray& program, const QByteArray& log)
{
    Run run;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    char* argv[] = {const_cast<char*>(program.constData()), nullptr};
    // What the program says goes to a file: a terminal would slow it.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    pid_t pid = 0;
    const double start = now();
    const int spawned = posix_spawn(&pid, program.constData(), &files, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s\n", program.constData());
        return run;
    }

    // The program's main window is the one top-level window it maps.
    const double deadline = start + kGiveUpSeconds;
    xcb_window_t window = XCB_NONE;
    while (window == XCB_NONE) {
        xcb_generic_event_t* event = waitForEvent(x, deadline);
        if (!event)
            break;
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
            if (!map->override_redirect) {
                window = map->window;
                run.mapped = now() - start;
                readCpu(pid, run);
            }
        }
        free(event);
    }

    if (window != XCB_NONE) {
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(x, xcb_get_geometry(x, window), nullptr);
        const int width = geometry ? geometry->width : 1;
        const int height = geometry ? geometry->height : 1;
        free(geometry);
        // What the window showed when it was mapped; the first frame
        // changes it.
        const QByteArray blank = crossOf(x, window, width, height);
        while (now() < deadline) {
            const QByteArray cross = crossOf(x, window, width, height);
            if (!cross.isEmpty() && cross != blank) {
                run.drawn = now() - start;
                break;
            }
            usleep(kFramePollMs * 1000);
        }
    }

    // A quit signal takes the orderly path that saves the state.
    const double quit = now();
    kill(pid, SIGTERM);
    if (waitForExit(pid, 10.0)) {
        run.closed = now() - quit;
    } else {
        kill(pid, SIGKILL);
        waitForExit(pid, 5.0);
    }
    const uint32_t none = 0;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &none);
    xcb_flush(x);
    while (xcb_generic_event_t* event = xcb_poll_for_event(x))
        free(event);
    return run;
}

void underXvfb(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                               const_cast<char*>("-screen 0 1920x1200x24")};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    std::fflush(stdout);
    execvp("xvfb-run", args.data());
    std::fprintf(stderr, "no DISPLAY and no xvfb-run\n");
    std::exit(1);
}

void printFigures(const char* name, std::vector<double> values)
{
    values.erase(std::remove(values.begin(), values.end(), -1.0), values.end());
    if (values.empty()) {
        std::printf("%s none\n", name);
        return;
    }
    std::printf("%s", name);
    for (double v : values)
        std::printf(" %.0f", v * 1000.0);
    std::sort(values.begin(), values.end());
    std::printf(" ms (best %.0f, median %.0f)\n", values.front() * 1000.0, values[values.size() / 2] * 1000.0);
}

} // namespace

int main(int argc, char** argv)
{
    // The private network first, then a private /dev/shm for JACK, then the
    // display inside both.
    static const char* const networkFlags[] = {"-n", "-rn"};
    PrivateNamespace::reexec("KORVO_BENCH_PRIVATE_NET", networkFlags, 2,
                             "ip link set lo up 2>/dev/null; exec \"$0\" \"$@\"", argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const QString backend = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("jack");
    if (runs < 1 || (backend != "jack" && backend != "none")) {
        std::fprintf(stderr, "usage: %s [runs] [jack|none] [program]\n", argv[0]);
        return 2;
    }
    if (backend == "jack")
        JackDummyServer::enterPrivateShm(argc, argv);
    underXvfb(argc, argv);

    QCoreApplication app(argc, argv);
    const QByteArray program = argc > 3 ? QByteArray(argv[3])
                                        : QFileInfo(QCoreApplication::applicationDirPath() + "/../korvo")
                                              .canonicalFilePath()
                                              .toLocal8Bit();
    if (program.isEmpty() || !QFileInfo(QString::fromLocal8Bit(program)).isExecutable()) {
        std::fprintf(stderr, "no program to start: %s\n", program.constData());
        return 1;
    }

    // HOME and the XDG folders for the program, never the user's.
    TestEnvironment environment;
    std::unique_ptr<JackDummyServer> jack;
    if (backend == "jack") {
        jack = std::make_unique<JackDummyServer>();
        if (!jack->start(44100, 256)) {
            std::fprintf(stderr, "no JACK server: %s\n", qPrintable(jack->errorString()));
            return 1;
        }
    } else {
        qunsetenv("JACK_DEFAULT_SERVER");
        qputenv("JACK_NO_START_SERVER", "1");
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    qunsetenv("QT_QUICK_BACKEND");

    int screenNumber = 0;
    xcb_connection_t* x = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;

    std::printf("startup backend=%s runs=%d program=%s\n", qPrintable(backend), runs, program.constData());
    std::fflush(stdout);
    const QByteArray log = (environment.root() + "/program.log").toLocal8Bit();
    runOnce(x, root, program, log); // first start: writes settings and state
    std::vector<double> mapped, drawn, closed, mainCpu, allCpu;
    for (int i = 0; i < runs; ++i) {
        const Run run = runOnce(x, root, program, log);
        mapped.push_back(run.mapped);
        drawn.push_back(run.drawn);
        closed.push_back(run.closed);
        mainCpu.push_back(run.mainCpu);
        allCpu.push_back(run.allCpu);
    }
    printFigures("exec_to_mapped", mapped);
    printFigures("exec_to_first_frame", drawn);
    printFigures("main_thread_cpu_to_mapped", mainCpu);
    printFigures("all_threads_cpu_to_mapped", allCpu);
    printFigures("quit_to_exit", closed);
    xcb_disconnect(x);
    return 0;
}
