#include "ZuMidiBackend.h"

#include "ZuBackendGuard.h"
#include "ZuClock.h"
#include "ZuJackClients.h"
#include "ZuJackMidiInput.h"
#include "ZuJackPortLister.h"
#include "ZuMidiApiBackend.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <QDebug>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

namespace {

const char* const kInputClient = "RtMidi Input Client";
const char* const kOutputClient = "RtMidi Output Client";
const unsigned int kInputQueueLimit = 100;

// RtMidi's own destructor is protected: an object is held as its
// direction's class.
struct LibraryObject
{
    std::unique_ptr<RtMidiIn> in;
    std::unique_ptr<RtMidiOut> out;

    explicit operator bool() const { return in || out; }
    RtMidi* get() const { return in ? static_cast<RtMidi*>(in.get()) : static_cast<RtMidi*>(out.get()); }
};

LibraryObject makeObject(int direction, RtMidi::Api api, QString* error)
{
    ZuBackendGuard::entering("RtMidi");
    LibraryObject object;
    try {
        if (direction == ZuMidiPort::Input)
            object.in = std::make_unique<RtMidiIn>(api, kInputClient, kInputQueueLimit);
        else
            object.out = std::make_unique<RtMidiOut>(api, kOutputClient);
        return object;
    } catch (const RtMidiError& e) {
        *error = QString::fromStdString(e.getMessage());
    } catch (...) {
        *error = QStringLiteral("unknown failure while creating a port object");
    }
    return {};
}

// The library's JACK output frees its message buffer before it closes its
// client, whose process callback may still be reading it: an output let go
// while its server runs could crash the program. Such an object is parked
// instead, its port closed (the callback then returns at once), and the
// next JACK output takes it. A parked object goes only with its lost server,
// whose callbacks have stopped. GUI thread, as ZuJackClients.
class ParkedJackOutputs
{
public:
    static void park(std::unique_ptr<RtMidiOut> out)
    {
        auto* slot = new Slot{std::move(out)};
        lot().push_back(slot);
        ZuJackClients::opened(slot, &ParkedJackOutputs::closeLost);
    }

    // A parked object of the server that runs, if there is one.
    static std::unique_ptr<RtMidiOut> take()
    {
        auto& parked = lot();
        if (parked.empty())
            return {};
        Slot* slot = parked.back();
        parked.pop_back();
        ZuJackClients::forget(slot);
        std::unique_ptr<RtMidiOut> out = std::move(slot->out);
        delete slot;
        return out;
    }

private:
    struct Slot
    {
        std::unique_ptr<RtMidiOut> out;
    };

    // Never destroyed: what is parked at exit stays reachable, and the
    // system closes those clients.
    static std::vector<Slot*>& lot()
    {
        static auto* const parked = new std::vector<Slot*>;
        return *parked;
    }

    static void closeLost(void* lost)
    {
        auto* slot = static_cast<Slot*>(lost);
        auto& parked = lot();
        parked.erase(std::remove(parked.begin(), parked.end(), slot), parked.end());
        delete slot;
    }
};

QStringList namesOf(RtMidi& object)
{
    QStringList names;
    try {
        const unsigned int count = object.getPortCount();
        for (unsigned int i = 0; i < count; ++i)
            names.append(QString::fromStdString(object.getPortName(i)));
    } catch (const RtMidiError& e) {
        qDebug() << "RtMidi error:" << QString::fromStdString(e.getMessage());
    } catch (...) {
    }
    return names;
}

class RtMidiPort : public ZuMidiPort
{
public:
    // An enumerator hands in the object it lists through and keeps it. A
    // device's port makes its object when it first lists or opens and lets
    // it go when it closes: on JACK each object is a client the server wakes
    // every period, so only open ports hold one.
    RtMidiPort(int direction, RtMidi::Api api, LibraryObject object = {})
        : m_direction(direction)
        , m_api(api)
        , m_object(std::move(object))
        , m_keepsObject(bool(m_object))
    {
    }

    ~RtMidiPort() override { close(); }

    int direction() const override { return m_direction; }
    // Indexes must match the library's, so nothing is left out here.
    QStringList portNames() override
    {
        QString error;
        return makeLibrary(&error) ? namesOf(*m_object.get()) : QStringList();
    }

    bool open(int index, const QString& portName, QString* error) override
    {
        QString reason;
        if (!makeLibrary(&reason)) {
            if (error)
                *error = reason;
            return false;
        }
        if (index < 0) {
            if (error)
                *error = QStringLiteral("no port of that name");
            return false;
        }
        try {
            if (m_object.get()->isPortOpen())
                m_object.get()->closePort();
            m_object.get()->openPort(unsigned(index), portName.toStdString());
            return true;
        } catch (const RtMidiError& e) {
            if (error)
                *error = QString::fromStdString(e.getMessage());
        } catch (...) {
            if (error)
                *error = QStringLiteral("unknown failure");
        }
        return false;
    }

    void close() override
    {
        if (!m_object)
            return;
        // An object of a JACK server that has gone was let go with it.
        if (!m_keepsObject && m_api == RtMidi::UNIX_JACK && !ZuJackClients::forget(this))
            return;
        try {
            if (m_object.get()->isPortOpen())
                m_object.get()->closePort();
        } catch (...) {
        }
        if (!m_keepsObject) {
            std::lock_guard<std::mutex> lock(m_objectMutex);
            if (m_api == RtMidi::UNIX_JACK && m_object.out)
                ParkedJackOutputs::park(std::move(m_object.out));
            m_object = {};
        }
    }

    bool isOpen() const override { return m_object && m_object.get()->isPortOpen(); }

    void send(const unsigned char* bytes, size_t size) override
    {
        // The object of a lost JACK server may go on the GUI thread while
        // the audio thread sends its clock.
        std::lock_guard<std::mutex> lock(m_objectMutex);
        if (m_direction != Output || !isOpen())
            return;
        try {
            m_object.out->sendMessage(bytes, size);
        } catch (...) {
            // A full or vanished port drops the message; nothing to tell here.
        }
    }

    void setReceiver(Receiver receiver, void* userData) override
    {
        m_receiver = receiver;
        m_userData = userData;
    }

protected:
    RtMidi& library() const { return *m_object.get(); }

private:
    // The device's object, made on demand; an input's receives everything,
    // system exclusive, timing and active sensing included.
    bool makeLibrary(QString* error)
    {
        if (m_object)
            return true;
        const bool jack = m_api == RtMidi::UNIX_JACK;
        if (jack && !ZuJackClients::beforeOpening()) {
            *error = QStringLiteral("the JACK server has just shut down");
            return false;
        }
        LibraryObject object;
        if (jack && m_direction == Output)
            object.out = ParkedJackOutputs::take();
        if (!object)
            object = makeObject(m_direction, m_api, error);
        if (!object)
            return false;
        {
            std::lock_guard<std::mutex> lock(m_objectMutex);
            m_object = std::move(object);
        }
        // Each object is a client of the JACK server.
        if (jack)
            ZuJackClients::opened(this, &RtMidiPort::closeLost);
        if (m_direction == Input) {
            try {
                m_object.in->setCallback(&RtMidiPort::onMessage, this);
                m_object.in->ignoreTypes(false, false, false);
            } catch (const RtMidiError& e) {
                qDebug() << "RtMidi error:" << QString::fromStdString(e.getMessage());
            }
        }
        return true;
    }

    // ZuJackClients' closer: the object goes, and its client with it.
    static void closeLost(void* self)
    {
        auto* port = static_cast<RtMidiPort*>(self);
        std::lock_guard<std::mutex> lock(port->m_objectMutex);
        port->m_object = {};
    }

    static void onMessage(double delta, std::vector<unsigned char>* message, void* self)
    {
        auto* port = static_cast<RtMidiPort*>(self);
        if (port->m_receiver && message)
            port->m_receiver(port->m_userData, delta, ZuClock::monotonicNow(), message->data(), message->size());
    }

    int m_direction;
    RtMidi::Api m_api;
    LibraryObject m_object;
    std::mutex m_objectMutex;
    bool m_keepsObject;
    Receiver m_receiver = nullptr;
    void* m_userData = nullptr;
};

// JACK reports a lost server only through its error function, on its own
// threads; each message counts here.
std::atomic<unsigned> g_jackErrors{0};

void onJackMessage(const char*)
{
    g_jackErrors.fetch_add(1, std::memory_order_relaxed);
}

void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...)
{
}

// RtMidi prints a constructor's complaint to std::cerr before an error
// callback can be installed; the back end logs it in its own words instead.
// GUI thread, for the few constructions of the program's life.
class SilencedCerr
{
public:
    SilencedCerr()
        : m_buffer(std::cerr.rdbuf(nullptr))
    {
    }
    ~SilencedCerr() { std::cerr.rdbuf(m_buffer); }

private:
    std::streambuf* m_buffer;
};

// An object that only lists ports: the library's messages land here, not on
// the console.
class RtMidiEnumerator : public RtMidiPort
{
public:
    RtMidiEnumerator(int direction, RtMidi::Api api, LibraryObject object)
        : RtMidiPort(direction, api, std::move(object))
        , m_api(api)
    {
        library().setErrorCallback(&RtMidiEnumerator::onError, this);
    }

    QStringList portNames() override
    {
        m_error.clear();
        QStringList names = RtMidiPort::portNames();
        m_connected = m_error.isEmpty();
        m_jackErrors = g_jackErrors.load(std::memory_order_relaxed);
        return names;
    }

    QString listingError() const override { return m_error; }

    // A JACK client whose server went away keeps listing that server's last
    // ports; JACK's messages since the latest good listing mean it has.
    bool lostServer() const override
    {
        return m_api == RtMidi::UNIX_JACK && m_connected
               && g_jackErrors.load(std::memory_order_relaxed) != m_jackErrors;
    }

private:
    static void onError(RtMidiError::Type, const std::string& text, void* self)
    {
        auto* enumerator = static_cast<RtMidiEnumerator*>(self);
        if (enumerator->m_error.isEmpty())
            enumerator->m_error = QString::fromStdString(text);
    }

    RtMidi::Api m_api;
    QString m_error;
    bool m_connected = false;
    unsigned m_jackErrors = 0;
};

class RtMidiBackend : public ZuMidiApiBackend
{
public:
    RtMidiBackend()
    {
        // Without a sequencer or a server both libraries would print the
        // same lines on every scan; the back end reports instead. These
        // handlers are the process's: RtAudio's JACK client shares them.
        snd_lib_error_set_handler(&ignoreAlsaMessage);
        jack_set_error_function(&onJackMessage);
        jack_set_info_function([](const char*) {});
    }

protected:
    QVector<int> apis() const override
    {
        std::vector<RtMidi::Api> compiled;
        RtMidi::getCompiledApi(compiled);
        QVector<int> apis;
        for (RtMidi::Api api : compiled)
            apis.append(int(api));
        return apis;
    }

    QString apiName(int api) const override
    {
        return QString::fromStdString(RtMidi::getApiDisplayName(RtMidi::Api(api)));
    }

    ZuMidiPort* makeEnumerator(int api, int direction, QString* error) override
    {
        // A library client on JACK is an active client the server wakes
        // every period; listing needs none.
        if (RtMidi::Api(api) == RtMidi::UNIX_JACK)
            return new ZuJackPortLister(direction);
        SilencedCerr silenced;
        LibraryObject object = makeObject(direction, RtMidi::Api(api), error);
        if (!object)
            return nullptr;
        return new RtMidiEnumerator(direction, RtMidi::Api(api), std::move(object));
    }

    ZuMidiPort* makePort(int api, int direction) override
    {
        // The library hands a JACK period's messages over at once, stamped
        // alike; this port tells each one's own frame.
        if (RtMidi::Api(api) == RtMidi::UNIX_JACK && direction == ZuMidiPort::Input)
            return new ZuJackMidiInput;
        return new RtMidiPort(direction, RtMidi::Api(api));
    }

    // On JACK and ALSA the ports this program opens are system ports too;
    // listed, they would loop everything sent to all outputs back into the
    // inputs.
    bool isOwnPort(const QString& name) const override
    {
        static const QRegularExpression own(
            QStringLiteral("^RtMidi (Input|Output) Client(-\\d+)?:RtMidi (Input|Output)( \\d+:\\d+)?$"));
        return own.match(name).hasMatch();
    }
};

} // namespace

ZuMidiBackend* ZuMidiBackend::rtMidi()
{
    ZuBackendGuard::entering("RtMidi");
    // Never destroyed: at exit the libraries' own state may already be gone,
    // and the system closes the clients anyway.
    static RtMidiBackend* const backend = new RtMidiBackend;
    return backend;
}
