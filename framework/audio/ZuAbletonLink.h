#pragma once

#include <QObject>

#include <atomic>

class ZuAudioHost;

// Stand-in for the tempo-sync wrapper: records what the audio host asks of it
// and talks to no network session.
class ZuAbletonLink : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
    explicit ZuAbletonLink(ZuAudioHost* host = nullptr, double tempo = 120.0);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    void requestTempo(double tempo) { m_requestedTempo.store(tempo, std::memory_order_relaxed); }
    double requestedTempo() const { return m_requestedTempo.load(std::memory_order_relaxed); }
    bool playRequested() const { return m_playRequested; }
    bool stopRequested() const { return m_stopRequested; }

public slots:
    void play() { m_playRequested = true; }
    void stop() { m_stopRequested = true; }
    bool playing() const { return false; }

signals:
    void enabledChanged();
    void tempoChanged(double tempo);

private:
    bool m_enabled = false;
    std::atomic<double> m_requestedTempo{0.0};
    bool m_playRequested = false;
    bool m_stopRequested = false;
};
