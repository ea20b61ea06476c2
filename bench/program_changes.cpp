// What a burst of MIDI program changes costs the program: a controller with
// the offline audio back end takes N program changes from a thread of their
// own, as a knob or a sequencer's chase sends them through the MIDI input,
// and the GUI thread's event loop runs until the last one is applied. The
// wall time from the first change to the loop being idle again, the patch
// switches made and the growth of the resident memory are printed.
//
//   program_changes [count]
//
// The default count is 1000.

#include "KorvoController.h"
#include "TestEnvironment.h"
#include "ZuMidiManager.h"
#include "ZuPatchManager.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <unistd.h>

#include <cstdio>
#include <thread>

namespace {

// Resident memory in MiB, from the kernel's page count.
double residentMiB()
{
    long pages = 0;
    long resident = 0;
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file)
        return 0.0;
    if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(file);
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    TestEnvironment environment;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Velmora");
    QCoreApplication::setApplicationName("Korvo");

    KorvoController controller(nullptr, ZuAudioHost::Standalone);
    QCoreApplication::processEvents();
    int switches = 0;
    QObject::connect(controller.patchManager(), &ZuPatchManager::patchChanged, [&switches] { ++switches; });
    const double before = residentMiB();

    QElapsedTimer clock;
    clock.start();
    ZuMidiManager* midi = controller.midiManager();
    std::thread input([midi, count] {
        for (int i = 0; i < count; ++i)
            emit midi->programChanged(i % 2 ? 2 : 1);
    });
    input.join();
    // Until nothing is left to do: queued calls, then the deferred deletes.
    QAbstractEventDispatcher* dispatcher = QCoreApplication::eventDispatcher();
    for (int idle = 0; idle < 3;) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        idle = dispatcher->processEvents(QEventLoop::AllEvents) ? 0 : idle + 1;
    }
    const qint64 ms = clock.elapsed();
    const double after = residentMiB();

    std::printf("program changes: %d\n", count);
    std::printf("patch switches: %d\n", switches);
    std::printf("time until idle: %lld ms\n", static_cast<long long>(ms));
    std::printf("resident memory: %.1f MiB before, %.1f MiB after (%+.1f MiB)\n", before, after, after - before);
    return 0;
}
