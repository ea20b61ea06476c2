#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

// One port object of a MIDI library: an input or an output that can list the
// ports of its own back end and open one of them. The devices own one each;
// tests hand in fakes through ZuMidiBackend.
class ZuMidiPort
{
public:
    enum Direction { Input = 0, Output = 1 };

    // Called on the library's input thread for every received message with
    // the time since the previous one in seconds and the time it arrived at
    // on the monotonic clock (ZuClock::monotonicNow), 0 when unknown.
    using Receiver = void (*)(void* userData, double delta, uint64_t arrival, const unsigned char* bytes,
                              size_t size);
    // Called on the library's own thread when the port list may have
    // changed or the server went away.
    using ChangeNotifier = void (*)(void* userData);
    // Called on the input thread, after the last message of a source that
    // let go of the port (it was disconnected from it, or it closed).
    using SourceLostReceiver = void (*)(void* userData);

    virtual ~ZuMidiPort() = default;

    virtual int direction() const = 0;
    // The port names of this object's back end, in port order.
    virtual QStringList portNames() = 0;
    // What the library reported during the latest portNames, empty when it
    // listed without complaint (a back end whose server is down lists
    // nothing and says why here).
    virtual QString listingError() const { return {}; }
    // True once the object has lost the server it was connected to: only a
    // new object reaches a server that comes back.
    virtual bool lostServer() const { return false; }
    // A lister that tells of changes by itself; install before the first
    // listing.
    virtual void setChangeNotifier(ChangeNotifier, void*) {}
    // True while every change of the port list reaches the notifier, so the
    // list need not be polled.
    virtual bool notifiesChanges() const { return false; }
    // False, with the library's message in *error, when the port does not open.
    virtual bool open(int index, const QString& portName, QString* error) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // True while an open port still reaches the port it was opened on. A
    // JACK input loses its source when the source's port goes, and does
    // not find it again by itself when a port of that name comes back.
    virtual bool isConnected() const { return isOpen(); }
    // Output ports only; not thread-safe (the device serialises its callers).
    virtual void send(const unsigned char* bytes, size_t size) = 0;
    // Input ports only; install before opening.
    virtual void setReceiver(Receiver receiver, void* userData) = 0;
    // Input ports that can tell when their source lets go; install before
    // opening. The others never call it (their port list tells instead).
    virtual void setSourceLostReceiver(SourceLostReceiver, void*) {}
};
