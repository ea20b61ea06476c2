#include "ZuMidiBackend.h"

#include <RtMidi.h>

#include <QDebug>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const char* const kInputClient = "RtMidi Input Client";
const char* const kOutputClient = "RtMidi Output Client";
const unsigned int kInputQueueLimit = 100;

// An empty port list is not an error; the enumerators keep quiet about a
// back end that has no server or no sequencer.
void ignoreLibraryMessage(RtMidiError::Type, const std::string&, void*)
{
}

// RtMidi's own destructor is protected: an object is held as its
// direction's class.
struct LibraryObject
{
    std::unique_ptr<RtMidiIn> in;
    std::unique_ptr<RtMidiOut> out;

    explicit operator bool() const { return in || out; }
    RtMidi* get() const { return in ? static_cast<RtMidi*>(in.get()) : static_cast<RtMidi*>(out.get()); }
};

LibraryObject makeObject(int direction, RtMidi::Api api, bool quiet = false)
{
    LibraryObject object;
    try {
        if (direction == ZuMidiPort::Input)
            object.in = std::make_unique<RtMidiIn>(api, kInputClient, kInputQueueLimit);
        else
            object.out = std::make_unique<RtMidiOut>(api, kOutputClient);
        return object;
    } catch (const RtMidiError& e) {
        if (!quiet)
            qDebug() << "RtMidi error:" << QString::fromStdString(e.getMessage());
    } catch (...) {
        if (!quiet)
            qDebug() << "RtMidi error: unknown failure while creating a port object";
    }
    return {};
}

// On JACK and ALSA the ports this program opens are system ports too; listed,
// they would loop everything sent to all outputs back into the inputs.
bool isOwnPort(const QString& name)
{
    static const QRegularExpression own(
        QStringLiteral("^RtMidi (Input|Output) Client(-\\d+)?:RtMidi (Input|Output)( \\d+:\\d+)?$"));
    return own.match(name).hasMatch();
}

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
    RtMidiPort(int direction, LibraryObject object)
        : m_direction(direction)
        , m_object(std::move(object))
    {
        if (m_direction == Input) {
            RtMidiIn* in = m_object.in.get();
            try {
                in->setCallback(&RtMidiPort::onMessage, this);
                // System exclusive, timing and active sensing all come through.
                in->ignoreTypes(false, false, false);
            } catch (const RtMidiError& e) {
                qDebug() << "RtMidi error:" << QString::fromStdString(e.getMessage());
            }
        }
    }

    ~RtMidiPort() override { close(); }

    int direction() const override { return m_direction; }
    // Indexes must match the library's, so nothing is left out here.
    QStringList portNames() override { return namesOf(*m_object.get()); }

    bool open(int index, const QString& portName, QString* error) override
    {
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
        try {
            if (m_object.get()->isPortOpen())
                m_object.get()->closePort();
        } catch (...) {
        }
    }

    bool isOpen() const override { return m_object.get()->isPortOpen(); }

    void send(const unsigned char* bytes, size_t size) override
    {
        if (m_direction != Output || !m_object.get()->isPortOpen())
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

private:
    static void onMessage(double delta, std::vector<unsigned char>* message, void* self)
    {
        auto* port = static_cast<RtMidiPort*>(self);
        if (port->m_receiver && message)
            port->m_receiver(port->m_userData, delta, message->data(), message->size());
    }

    int m_direction;
    LibraryObject m_object;
    Receiver m_receiver = nullptr;
    void* m_userData = nullptr;
};

// Tries the compiled back ends in turn: a back end that throws in its
// constructor (ALSA without a sequencer) gives way to the next one (JACK).
class RtMidiBackend : public ZuMidiBackend
{
public:
    QStringList portNames(int direction) override
    {
        std::vector<RtMidi::Api> apis;
        RtMidi::getCompiledApi(apis);
        bool haveFallback = false;
        RtMidi::Api fallback = RtMidi::UNSPECIFIED;
        for (RtMidi::Api api : apis) {
            // A back end that fails is reported once, not on every scan.
            const unsigned bit = 1u << (unsigned(api) * 2u + unsigned(direction));
            LibraryObject object = makeObject(direction, api, m_reported & bit);
            if (!object) {
                m_reported |= bit;
                continue;
            }
            object.get()->setErrorCallback(&ignoreLibraryMessage, nullptr);
            QStringList names = namesOf(*object.get());
            if (!names.isEmpty()) {
                chosen(direction) = api;
                names.erase(std::remove_if(names.begin(), names.end(), isOwnPort), names.end());
                return names;
            }
            if (!haveFallback) {
                haveFallback = true;
                fallback = api;
            }
        }
        chosen(direction) = haveFallback ? fallback : RtMidi::UNSPECIFIED;
        return {};
    }

    ZuMidiPort* createPort(int direction) override
    {
        RtMidi::Api api = chosen(direction);
        if (api == RtMidi::UNSPECIFIED) {
            portNames(direction);
            api = chosen(direction);
            if (api == RtMidi::UNSPECIFIED)
                return nullptr;
        }
        LibraryObject object = makeObject(direction, api);
        if (!object)
            return nullptr;
        return new RtMidiPort(direction, std::move(object));
    }

private:
    RtMidi::Api& chosen(int direction) { return direction == ZuMidiPort::Input ? m_input : m_output; }

    // The back end of the latest scan; ports are created and opened on the
    // GUI thread only, like the scan.
    RtMidi::Api m_input = RtMidi::UNSPECIFIED;
    RtMidi::Api m_output = RtMidi::UNSPECIFIED;
    unsigned m_reported = 0;
};

} // namespace

ZuMidiBackend* ZuMidiBackend::rtMidi()
{
    static RtMidiBackend backend;
    return &backend;
}
