#pragma once

#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class ZuBlobStore;
class ZuDocumentStore;

// What a replicator reports, on a thread of its own.
struct ZuReplicatorStatus
{
    enum Level { Stopped = 0, Offline = 1, Connecting = 2, Idle = 3, Busy = 4 };

    Level level = Stopped;
    // Above 0 when the replicator ended on an error.
    int errorCode = 0;
    QString errorMessage;
    // On Stopped: the replicator gave the gateway up (a broken bound, a
    // request not answered, revisions refused for now), so the next run
    // waits longer even when this one got in step.
    bool backOff = false;
};

// What the database hands a new replicator.
struct ZuReplicatorParameters
{
    ZuDocumentStore* store = nullptr;
    ZuBlobStore* blobs = nullptr;
    QUrl url;
    QString remoteDatabaseName;
    // The encoded options ("auth", "channels", "cookies").
    QJsonValue options;
    // Called on the replicator's threads until the replicator is destroyed.
    std::function<void(const ZuReplicatorStatus&)> onStatus;
    // Something the musician needs to know, in words; on the same threads.
    std::function<void(const QString&)> onAlert;
};

// Continuous push and pull with the sync gateway. Destroying it stops it;
// once the destructor returns no status call is made any more.
class ZuReplicator
{
public:
    virtual ~ZuReplicator() = default;

    using Factory = std::function<std::unique_ptr<ZuReplicator>(const ZuReplicatorParameters&)>;

    // The factory the database uses. The first database of the process
    // installs the gateway's (ZuBlipReplicator); tests may put their own in
    // its place. Without one the database stays offline.
    static void setFactory(Factory factory);
    static Factory factory();
};
