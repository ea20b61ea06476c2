#pragma once

#include "ZuMidiBackend.h"

#include <QString>
#include <QVector>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

// A MIDI library with several compiled back ends (ALSA, JACK): the scan lists
// the ports of the first back end that has any, else of the first that
// works, and the devices open their ports there. One enumerator per back end
// and direction serves every scan for the program's life, so a scan opens no
// new library clients; a back end that cannot be built at all is not tried
// again, an enumerator that lost its server is replaced (and kept), and a
// back end's failure is logged once until it works again. GUI thread.
class ZuMidiApiBackend : public ZuMidiBackend
{
public:
    QStringList portNames(int direction) override;
    ZuMidiPort* createPort(int direction) override;
    void setChangeHandler(ChangeHandler handler) override;
    // Back ends that cannot be built are left out: they never come back.
    bool notifiesChanges() const override;

protected:
    // The compiled back ends, in the order they are tried.
    virtual QVector<int> apis() const = 0;
    virtual QString apiName(int api) const = 0;
    // An object that only lists ports, or null with the library's reason
    // when the back end cannot be built.
    virtual ZuMidiPort* makeEnumerator(int api, int direction, QString* error) = 0;
    // A new closed port object for a device, or null.
    virtual ZuMidiPort* makePort(int api, int direction) = 0;
    // Ports this program opens itself, left out of the lists.
    virtual bool isOwnPort(const QString& name) const;

private:
    static constexpr int kNoApi = -1;

    struct Enumerator
    {
        std::unique_ptr<ZuMidiPort> port;
        bool unavailable = false;
    };

    // The back end's enumerator, built or rebuilt when needed; null when the
    // back end cannot be built.
    ZuMidiPort* enumerator(int api, int direction);
    void reportFailure(int api, const QString& reason);
    // An enumerator's notifier, on the library's thread.
    static void portsChanged(void* self);

    std::map<int, Enumerator> m_enumerators[2];
    std::vector<std::unique_ptr<ZuMidiPort>> m_lost;
    std::set<int> m_reported;
    // The back end of the latest scan, per direction.
    int m_chosen[2] = {kNoApi, kNoApi};
    // Held while the handler runs, so that clearing it waits for a call
    // under way.
    std::mutex m_handlerMutex;
    ChangeHandler m_changeHandler;
};
