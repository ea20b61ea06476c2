// The standalone program on a private JACK server, played by two outside
// MIDI clients and the on-screen keyboard: when one client goes while its
// keys or its pedal hold notes (disconnected from the program's port,
// closed, or switched off on the MIDI page), those notes end as if released,
// and what the other client and the keyboard hold sounds on.
#include "JackDummyServer.h"
#include "JackListener.h"
#include "KorvoController.h"
#include "KorvoSynthEngine.h"
#include "KorvoTest.h"
#include "ZuAudioEngine.h"
#include "ZuAudioManager.h"
#include "ZuConnectionManager.h"
#include "ZuKeyboard.h"
#include "ZuMidiDevice.h"
#include "ZuMidiManager.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <QHostAddress>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>

namespace {

constexpr int kRate = 44100;
constexpr int kPeriod = 256;
// Long enough to hold several cycles of the lowest note; the level is
// taken over it.
constexpr int kWindow = 8192;

// An outside program with one MIDI output: what the test hands it goes out
// at the start of the next cycle.
class Player
{
public:
    explicit Player(const QString& name) : m_name(name.toUtf8()) {}
    ~Player() { close(); }

    bool open()
    {
        m_client = jack_client_open(m_name.constData(), JackNoStartServer, nullptr);
        if (!m_client)
            return false;
        m_port = jack_port_register(m_client, "keys", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(m_client, &Player::process, this);
        return m_port && jack_activate(m_client) == 0;
    }

    void close()
    {
        if (m_client) {
            jack_client_close(m_client);
            m_client = nullptr;
            m_port = nullptr;
        }
    }

    QString portName() const { return QString::fromUtf8(jack_port_name(m_port)); }
    bool connected() const { return jack_port_connected(m_port) > 0; }

    // Cuts every connection of the port, as a patchbay would.
    void disconnectAll()
    {
        const char** peers = jack_port_get_connections(m_port);
        for (int i = 0; peers && peers[i]; ++i)
            jack_disconnect(m_client, jack_port_name(m_port), peers[i]);
        jack_free(peers);
    }

    // From the test's thread; sent within a cycle.
    void send(unsigned char status, unsigned char data1, unsigned char data2)
    {
        const int at = m_written.load(std::memory_order_relaxed);
        m_messages[size_t(at % kCapacity)] = {status, data1, data2};
        m_written.store(at + 1, std::memory_order_release);
    }

    bool sentAll() const
    {
        return m_read.load(std::memory_order_acquire) == m_written.load(std::memory_order_acquire);
    }

private:
    static constexpr int kCapacity = 64;

    static int process(jack_nframes_t frames, void* self)
    {
        auto* player = static_cast<Player*>(self);
        void* buffer = jack_port_get_buffer(player->m_port, frames);
        jack_midi_clear_buffer(buffer);
        const int written = player->m_written.load(std::memory_order_acquire);
        int read = player->m_read.load(std::memory_order_relaxed);
        for (; read < written; ++read)
            jack_midi_event_write(buffer, 0, player->m_messages[size_t(read % kCapacity)].data(), 3);
        player->m_read.store(read, std::memory_order_release);
        return 0;
    }

    QByteArray m_name;
    jack_client_t* m_client = nullptr;
    jack_port_t* m_port = nullptr;
    std::array<std::array<unsigned char, 3>, kCapacity> m_messages{};
    std::atomic<int> m_written{0};
    std::atomic<int> m_read{0};
};

ZuMidiDevice* inputNamed(ZuMidiManager* manager, const QString& name)
{
    const int index = manager->indexOfMidiInputWithName(name);
    return index < 0 ? nullptr : manager->inputDeviceAt(index);
}

} // namespace

class tst_KorvoHeldNotesJack : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<JackDummyServer> m_server;
    std::unique_ptr<KorvoController> m_controller;
    // One per case: a listener records some twenty seconds.
    std::unique_ptr<JackListener> m_listener;
    // Each case's clients have names of their own: a name that comes back
    // is another matter.
    int m_case = 0;

    // The level heard over the latest window.
    double level() const { return rms(m_listener->leftRange(m_listener->captured() - kWindow, kWindow)); }

    // The level over a whole window that began at least `settle` frames
    // from now.
    double levelAfter(int settle)
    {
        const int from = m_listener->captured() + settle;
        if (!QTest::qWaitFor([&] { return m_listener->captured() >= from + kWindow; }, 20000))
            return -1.0;
        return rms(m_listener->leftRange(from, kWindow));
    }

private slots:
    void initTestCase()
    {
        if (!JackDummyServer::available())
            QSKIP("jackd is not installed");
        TestEnvironment::useRealBackends();
        ZuConnectionManager::setListenAddress(QHostAddress::LocalHost, 0);
        m_server = std::make_unique<JackDummyServer>();
        QVERIFY2(m_server->start(kRate, kPeriod), qPrintable(m_server->errorString()));
        m_controller = std::make_unique<KorvoController>(nullptr, ZuAudioHost::Standalone);
        ZuAudioManager* audio = m_controller->audioManager();
        QVERIFY(audio->start());
        QTRY_VERIFY_WITH_TIMEOUT(audio->engine()->isRunning(), 10000);
        // Short releases: a note that ends is gone within a few periods.
        KorvoSynthEngine* engine = m_controller->engine();
        engine->setParameter(KorvoSynthEngine::Eg1Release, 0.0f);
        engine->setParameter(KorvoSynthEngine::Eg2Release, 0.0f);
    }

    void cleanupTestCase()
    {
        m_listener.reset();
        if (m_controller)
            m_controller->audioManager()->stop();
        m_controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (m_server)
            m_server->stop();
    }

    // Whatever a failed case left sounding goes before the next.
    void cleanup()
    {
        m_controller->engine()->keyboard()->panic();
        m_controller->engine()->processMidiMessage(0xB0, 120, 0, 0);
    }

    void heldNotesEndWithTheirSource_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("pedal");
        for (const char* how : {"disconnected", "closed", "switched off"}) {
            QTest::newRow(qPrintable(QString("%1, keys held").arg(how))) << QString(how) << false;
            QTest::newRow(qPrintable(QString("%1, pedal held").arg(how))) << QString(how) << true;
        }
    }

    void heldNotesEndWithTheirSource()
    {
        QFETCH(QString, how);
        QFETCH(bool, pedal);
        ZuMidiManager* midi = m_controller->midiManager();
        ZuKeyboard* keyboard = m_controller->engine()->keyboard();

        ++m_case;
        m_listener = std::make_unique<JackListener>();
        QVERIFY(m_listener->open());
        QVERIFY(m_listener->connectTo("RtApiJack:.*"));
        Player leaving(QString("korvo-leaving-%1").arg(m_case));
        Player staying(QString("korvo-staying-%1").arg(m_case));
        QVERIFY(leaving.open());
        QVERIFY(staying.open());
        // The program finds both and listens to them.
        QTRY_VERIFY_WITH_TIMEOUT(leaving.connected() && staying.connected(), 10000);
        const QString leavingName = leaving.portName();
        const QString stayingName = staying.portName();
        ZuMidiDevice* leavingDevice = inputNamed(midi, leavingName);
        QVERIFY(leavingDevice && leavingDevice->active());

        // What must sound on: a key of the on-screen keyboard and a key of
        // the client that stays.
        QTRY_VERIFY(m_listener->captured() > kWindow);
        QVERIFY2(level() < 1e-4, qPrintable(QString::number(level())));
        keyboard->handleNotePressed(45, 100);
        staying.send(0x90, 50, 100);
        const double kept = levelAfter(kRate / 2);
        QVERIFY2(kept > 1e-3, qPrintable(QString::number(kept)));

        // The leaving client holds a chord, by its keys or by its pedal (on
        // another channel, which the program plays alike).
        if (pedal)
            leaving.send(0xB1, 64, 127);
        for (int note : {61, 66, 70})
            leaving.send(0x91, note, 100);
        if (pedal) {
            for (int note : {61, 66, 70})
                leaving.send(0x81, note, 0);
        }
        QTRY_VERIFY(leaving.sentAll());
        const double all = levelAfter(kRate / 4);
        QVERIFY2(all > 1.4 * kept, qPrintable(QString("%1 with the chord, %2 without").arg(all).arg(kept)));

        const int goneAt = m_listener->captured();
        if (how == "disconnected")
            leaving.disconnectAll();
        else if (how == "closed")
            leaving.close();
        else
            leavingDevice->setActive(false);

        // The chord ends within a few periods: from the end of the first
        // short window whose level is near what stays, and every one after;
        // the rest sounds as before.
        constexpr int kShort = 1024;
        QTRY_VERIFY_WITH_TIMEOUT(m_listener->captured() > goneAt + kRate, 20000);
        int endedAt = -1;
        for (int from = goneAt + kRate - kShort; from >= goneAt; from -= kPeriod / 4) {
            if (rms(m_listener->leftRange(from, kShort)) > 1.3 * kept)
                break;
            endedAt = from + kShort;
        }
        QVERIFY2(endedAt >= 0, "the chord went on sounding");
        const double after = levelAfter(kRate / 4);
        qInfo().noquote() << QString("%1: chord ended %2 frames after it went; level %3 kept, %4 after")
                                 .arg(how)
                                 .arg(endedAt - goneAt)
                                 .arg(kept)
                                 .arg(after);
        // The loaded non-real-time server may hold a few cycles up.
        QVERIFY2(endedAt - goneAt < kRate / 10, qPrintable(QString("%1 frames").arg(endedAt - goneAt)));
        // One of the two notes cut would leave about 0.7 of the level.
        QVERIFY2(after > 0.85 * kept && after < 1.15 * kept,
                 qPrintable(QString("%1 after, %2 kept").arg(after).arg(kept)));
        // Two seconds on, still: nothing that stayed was cut later.
        QVERIFY2(std::fabs(levelAfter(2 * kRate) - kept) < 0.15 * kept, "the notes that stayed changed");

        keyboard->handleNoteReleased(45);
        staying.send(0x80, 50, 0);
        QTRY_VERIFY(staying.sentAll());
        QVERIFY2(levelAfter(kRate / 4) < 1e-4, "a note went on after its release");
        if (how == "switched off")
            leavingDevice->setActive(true);
        leaving.close();
        staying.close();
        QTRY_VERIFY_WITH_TIMEOUT(!inputNamed(midi, leavingName) && !inputNamed(midi, stayingName), 10000);
    }
};

KORVO_TEST_MAIN_PRIVATE_SHM(tst_KorvoHeldNotesJack)
#include "tst_korvoheldnotesjack.moc"
