#pragma once

#include "ZuMidiBackend.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <mutex>
#include <vector>

class FakeMidiBackend;

// A port object of the fake back end: records what the device does with it
// and receives what the test delivers through the back end.
class FakeMidiPort : public ZuMidiPort
{
public:
    FakeMidiPort(FakeMidiBackend* backend, int direction);
    ~FakeMidiPort() override;

    int direction() const override { return m_direction; }
    QStringList portNames() override;
    QString listingError() const override;
    bool lostServer() const override;
    bool open(int index, const QString& portName, QString* error) override;
    void close() override;
    bool isOpen() const override;
    void send(const unsigned char* bytes, size_t size) override;
    void setReceiver(Receiver receiver, void* userData) override;
    void setChangeNotifier(ChangeNotifier notifier, void* userData) override;
    bool notifiesChanges() const override;

    // The name of the port it has open, empty when closed.
    QString openName() const;
    int opens() const { return m_opens.load(); }
    int closes() const { return m_closes.load(); }
    QList<QVector<int>> sent() const;

private:
    friend class FakeMidiBackend;

    FakeMidiBackend* m_backend;
    int m_direction;
    int m_server;
    QString m_openName;
    std::atomic<int> m_opens{0};
    std::atomic<int> m_closes{0};
    QList<QVector<int>> m_sent;
    Receiver m_receiver = nullptr;
    void* m_userData = nullptr;
    ChangeNotifier m_notifier = nullptr;
    void* m_notifierData = nullptr;
    // Held while a message is handed to the receiver; closing waits for it,
    // as a library joins its input thread.
    std::mutex m_delivery;
};

// Port lists the test sets by hand. Each port delivers on the caller's
// thread, several ports at once; a port cannot close or go while its
// callback runs.
class FakeMidiBackend : public ZuMidiBackend
{
public:
    void setPorts(int direction, const QStringList& names);
    // Makes createPort fail, as a library that cannot reach its server.
    void setFailCreate(bool fail) { m_failCreate = fail; }
    // A server that is down: ports list nothing and say why. Empty when up.
    void setServerDown(const QString& reason);
    // The server went away under the existing port objects; new ones reach
    // the next server.
    void loseServer();
    // The back end and its port objects tell of port changes; announce()
    // tells, on the caller's thread.
    void setNotifying(bool notifying);
    void announce();

    QStringList portNames(int direction) override;
    ZuMidiPort* createPort(int direction) override;
    void setChangeHandler(ChangeHandler handler) override;
    bool notifiesChanges() const override;

    // Sends bytes from the named system port to every input port that has
    // it open; returns how many received them. Any thread.
    int deliver(const QString& name, const std::vector<unsigned char>& bytes, double delta = 0.0);

    // Every live port object that has the named port open.
    QList<FakeMidiPort*> openPorts(int direction, const QString& name) const;
    // Every live port object of a direction, in creation order.
    QList<FakeMidiPort*> ports(int direction) const;
    int created() const { return m_created.load(); }

private:
    friend class FakeMidiPort;

    mutable std::mutex m_mutex;
    QStringList m_inputs;
    QStringList m_outputs;
    QList<FakeMidiPort*> m_ports;
    std::atomic<int> m_created{0};
    bool m_failCreate = false;
    QString m_serverDown;
    int m_server = 0;
    bool m_notifying = false;
    ChangeHandler m_changeHandler;
};
