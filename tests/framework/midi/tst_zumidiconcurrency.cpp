#include "FakeClock.h"
#include "FakeMidiBackend.h"
#include "KorvoTest.h"
#include "ZuMidiDevice.h"
#include "ZuMidiManager.h"


#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Counter
{
    std::atomic<int> messages{0};
    std::atomic<int> noteOffs{0};
    std::atomic<int> badBytes{0};

    static void onRaw(void* self, int status, int data1, int data2, int)
    {
        auto* counter = static_cast<Counter*>(self);
        if (status < 0x80 || status > 0xFF || data1 > 127 || data2 > 127)
            counter->badBytes.fetch_add(1);
        counter->messages.fetch_add(1);
    }
    static void onNoteOff(void* self, int, int) { static_cast<Counter*>(self)->noteOffs.fetch_add(1); }
};

} // namespace

// Several input threads play into the dispatcher while the GUI thread scans
// ports away and back and an "audio" thread sends clock to every output.
class TestZuMidiConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void dispatchDuringScans()
    {
        const QStringList names{"A", "B", "C"};
        FakeMidiBackend backend;
        backend.setPorts(ZuMidiPort::Input, names);
        backend.setPorts(ZuMidiPort::Output, names);
        FakeClock clock;
        Counter counter;
        {
            ZuMidiManager manager;
            manager.setBackend(&backend);
            manager.setClock(&clock);
            manager.setMidiCallback(&Counter::onRaw, &counter);
            manager.setNoteCallbacks(nullptr, &Counter::onNoteOff);
            manager.setInChannel(0xFFFF);
            // Reported on the input threads.
            std::mutex tempoMutex;
            QList<double> tempo;
            connect(&manager, &ZuMidiManager::midiTempoChanged, &manager,
                    [&](double bpm) {
                        std::lock_guard<std::mutex> lock(tempoMutex);
                        tempo.append(bpm);
                    },
                    Qt::DirectConnection);
            manager.start();

            std::atomic<bool> running{true};
            std::vector<std::thread> players;
            for (const QString& name : names) {
                players.emplace_back([&, name] {
                    int i = 0;
                    while (running.load()) {
                        const unsigned char note = static_cast<unsigned char>(i % 128);
                        backend.deliver(name, {0x90, note, 100});
                        backend.deliver(name, {0xB0, 64, static_cast<unsigned char>(i % 2 ? 127 : 0)});
                        backend.deliver(name, {0x80, note, 0});
                        backend.deliver(name, {0xF8});
                        clock.advance(1000000);
                        ++i;
                    }
                });
            }
            std::thread audio([&] {
                while (running.load())
                    manager.midiOutAllDevices(0xF8);
            });

            for (int round = 0; round < 200; ++round) {
                backend.setPorts(ZuMidiPort::Input, round % 2 ? names : QStringList{"A"});
                backend.setPorts(ZuMidiPort::Output, round % 3 ? names : QStringList{});
                manager.search();
                if (ZuMidiDevice* a = manager.inputDeviceNamed("A"))
                    a->setActive(round % 4 != 0);
                manager.updatePitchBend(float(round % 3) - 1.0f);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                QCoreApplication::processEvents();
            }

            running.store(false);
            for (std::thread& player : players)
                player.join();
            audio.join();
            manager.stop();
            QCoreApplication::processEvents();

            QVERIFY(counter.messages.load() > 0);
            QCOMPARE(counter.badBytes.load(), 0);
            for (double bpm : qAsConst(tempo))
                QVERIFY(bpm >= 20.0 && bpm <= 999.0);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

KORVO_TEST_MAIN(TestZuMidiConcurrency)
#include "tst_zumidiconcurrency.moc"
