#pragma once

#include "ZuAudioObject.h"
#include "ZuNoise.h"
#include "ZuParameterInfo.h"
#include "ZuPatch.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <atomic>
#include <cstdint>

// Base of every sound source the audio manager drives. Holds the parameter
// table and the current patch, filters parameter changes from the interface,
// MIDI learn and remote controllers, hands accepted ones to applyParameter()
// and announces them. Makes no sound itself: its block processing forwards to
// the next audio object.
//
// Subclasses fill the table from createParameters() (called by their own
// constructor) and map values to the sound in applyParameter(). Everything
// here runs on the GUI thread except tempo(), which the audio thread reads.
class ZuAudioKernel : public QObject, public ZuAudioObject
{
    Q_OBJECT
    Q_PROPERTY(ZuPatch* patch READ patch WRITE setPatch NOTIFY patchChanged)
    Q_PROPERTY(float tempo READ tempo WRITE setTempo NOTIFY tempoChanged)
    Q_PROPERTY(bool muted READ muted WRITE setMuted NOTIFY mutedChanged)
    Q_PROPERTY(bool mono READ mono WRITE setMono NOTIFY monoChanged)

public:
    // Ids a patch file, the remote protocol and MIDI learn may carry.
    static constexpr int kParameterIdCount = 121;

    explicit ZuAudioKernel(QObject* parent = nullptr);
    ~ZuAudioKernel() override;

    virtual void createParameters() {}
    virtual void applyParameter(int id, float value);
    virtual void setResources(const QJsonObject& resources);
    virtual QString model() const { return QString(); }
    Q_INVOKABLE virtual void randomize();
    virtual void processMidiMessage(int status, int data1, int data2, int sampleOffset);
    // A message from a MIDI input, stamped with the monotonic time it
    // arrived at (ZuClock::monotonicNow); `source` tells the inputs apart
    // (0: unknown). Here: played at once.
    virtual void processMidiMessageAt(int status, int data1, int data2, uint64_t arrival, int source = 0);
    virtual void noteOnAt(int note, int velocity, int sampleOffset, bool deferred);
    virtual void noteOffAt(int channel, int note, int sampleOffset, bool deferred);

    QMap<int, ZuParameterInfo> parameters() const { return m_parameters; }
    Q_INVOKABLE QVariant getParameter(int id) const;

    bool muted() const { return m_muted.load(std::memory_order_relaxed); }
    void setMuted(bool muted);
    bool mono() const { return m_mono.load(std::memory_order_relaxed); }
    void setMono(bool mono);

    // The parent when it is the framework controller, else null.
    QObject* controller() const { return m_controller; }
    // The instrument's white-noise source, read once per sample by the render path.
    ZuNoise& noise() { return m_noise; }

public slots:
    virtual double tempo() const { return m_tempo.load(std::memory_order_relaxed); }
    virtual void setTempo(double value);
    ZuPatch* patch() const { return m_patch; }
    virtual void setPatch(ZuPatch* patch);
    void setParameter(int id, QVariant value, bool triggeredByUserInterface = true);
    void setParameters(QVariantMap parameters, bool triggeredByUserInterface = true);

signals:
    void patchModified();
    void patchChanged();
    void parameterChanged(int id, QVariant value, bool ui = true);
    void tempoChanged();
    void mutedChanged();
    void monoChanged();

protected:
    void addParameter(int id, const QString& name, float defaultValue, float minimum = 0.0f,
                      float maximum = 1.0f);

    // The kernel's half of setPatch without its signal: relays the patch's
    // modified flag, applies every stored value and the resources, and clears
    // the repeat filter. False for a null patch (which only drops the relay).
    bool applyPatch(ZuPatch* patch);

    // The value an outside source may set for id: false when the id is not a
    // parameter id or the value is not a finite number; else *out is the
    // value clamped to the parameter's range.
    bool acceptValue(int id, const QVariant& value, float* out) const;

    std::atomic<double> m_tempo{0.0};

private:
    int m_lastParameterId = -1;
    float m_lastParameterValue = -1.0f;
    std::atomic<bool> m_muted{false};
    std::atomic<bool> m_mono{false};
    QMap<int, ZuParameterInfo> m_parameters;
    ZuNoise m_noise;
    QPointer<ZuPatch> m_patch;
    QMetaObject::Connection m_patchRelay;
    QObject* m_controller = nullptr;
};
