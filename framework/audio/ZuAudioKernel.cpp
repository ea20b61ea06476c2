/*
 * Keeps a kernel's parameters in step between the patch, the sound code and listeners. A value is
 * checked and clamped, stored in the patch, handed to applyParameter() and then announced by
 * signal. Loading a patch runs the other way: its stored values are read, clamped and applied
 * without a signal for each. The last id and value set are shared state that filters out immediate
 * repeats. MIDI, note and resource hooks do nothing here until a subclass overrides them.
 */
#include "ZuAudioKernel.h"

#include <QDebug>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Tells numbers from variants that merely convert to one: the string "0.5" passes toFloat() but is
// not a plain number, so setParameter() stores it as a double.
bool isPlainNumber(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

} // namespace

// A parent of another class leaves m_controller null. The check goes by class name, so the
// controller's type need not be known here.
ZuAudioKernel::ZuAudioKernel(QObject* parent)
    : QObject(parent)
    , m_controller(parent && parent->inherits("ZuController") ? parent : nullptr)
{
    qRegisterMetaType<ZuAudioKernel*>("ZuAudioKernel*");
}

ZuAudioKernel::~ZuAudioKernel() = default;

void ZuAudioKernel::applyParameter(int, float) {}
void ZuAudioKernel::setResources(const QJsonObject&) {}
void ZuAudioKernel::processMidiMessage(int, int, int, int) {}

// Drops arrival time and source, and plays at the block's first frame.
void ZuAudioKernel::processMidiMessageAt(int status, int data1, int data2, uint64_t, int)
{
    processMidiMessage(status, data1, data2, 0);
}
void ZuAudioKernel::noteOnAt(int, int, int, bool) {}
void ZuAudioKernel::noteOffAt(int, int, int, bool) {}

// A second call with the same id replaces the first. The minimum must not exceed the maximum,
// since acceptValue() passes both to std::clamp.
void ZuAudioKernel::addParameter(int id, const QString& name, float defaultValue, float minimum,
                                 float maximum)
{
    m_parameters.insert(id, ZuParameterInfo{name, defaultValue, minimum, maximum});
}

bool ZuAudioKernel::acceptValue(int id, const QVariant& value, float* out) const
{
    if (id < 0 || id >= kParameterIdCount)
        return false;
    bool ok = false;
    const float v = value.toFloat(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    // An unregistered id gets the range 0 to 1, so 1.7 becomes 1.
    const auto info = m_parameters.constFind(id);
    const float low = info != m_parameters.constEnd() ? info->minimum : 0.0f;
    const float high = info != m_parameters.constEnd() ? info->maximum : 1.0f;
    *out = std::clamp(v, low, high);
    return true;
}

void ZuAudioKernel::setParameter(int id, QVariant value, bool triggeredByUserInterface)
{
    if (id == -1 || id == -2)
        return;
    if (!m_patch) {
        qWarning("Error: kernel patch is null");
        return;
    }
    float v = 0.0f;
    if (!acceptValue(id, value, &v)) {
        qDebug() << "Ignoring parameter" << id << "with value" << value;
        return;
    }
    // Remembers one parameter only: setting A, B, then A again to its old value goes through in
    // full.
    if (id == m_lastParameterId && v == m_lastParameterValue)
        return;

    // Keep the caller's number when it was usable as given.
    const QVariant stored = isPlainNumber(value) && value.toFloat() == v ? value : QVariant(double(v));
    // The patch is written first, so code reached from applyParameter() or the signal already
    // reads the new value there.
    m_patch->setParameter(id, stored, triggeredByUserInterface);
    m_lastParameterId = id;
    m_lastParameterValue = v;
    applyParameter(id, v);
    emit parameterChanged(id, stored, triggeredByUserInterface);
}

void ZuAudioKernel::setParameters(QVariantMap parameters, bool triggeredByUserInterface)
{
    // Keys are visited in string order, "10" before "2"; a key that is not an integer is skipped.
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
        bool ok = false;
        const int id = it.key().toInt(&ok);
        if (!ok)
            continue;
        setParameter(id, it.value().toFloat(), triggeredByUserInterface);
    }
}

QVariant ZuAudioKernel::getParameter(int id) const
{
    if (m_patch) {
        bool ok = false;
        const float stored = m_patch->getParameter(id).toFloat(&ok);
        // A stored value of -1 or lower counts as unset and yields the registered default, or 0
        // without one.
        if (ok && stored > -1.0f)
            return stored;
    }
    const auto info = m_parameters.constFind(id);
    return info != m_parameters.constEnd() ? info->defaultValue : 0.0f;
}

bool ZuAudioKernel::applyPatch(ZuPatch* patch)
{
    QObject::disconnect(m_patchRelay);
    if (!patch)
        return false;

    m_patch = patch;
    // A value chosen before the load must not count as a repeat afterwards.
    m_lastParameterId = -1;
    m_lastParameterValue = -1.0f;
    // Clamping affects only what is applied; the patch keeps its stored number.
    for (int id : patch->parameterIds()) {
        float v = 0.0f;
        if (acceptValue(id, patch->getParameter(id), &v))
            applyParameter(id, v);
    }
    setResources(patch->resources());
    m_patchRelay = connect(patch, &ZuPatch::modifiedChanged, this, &ZuAudioKernel::patchModified);
    return true;
}

void ZuAudioKernel::setPatch(ZuPatch* patch)
{
    if (applyPatch(patch))
        emit patchChanged();
}

void ZuAudioKernel::randomize()
{
    std::srand(unsigned(QTime::currentTime().msecsSinceStartOfDay()));
    const int count = m_parameters.size();
    for (int id = 0; id < count; ++id) {
        // Steps of 0.01 from 0 to 0.99: a remainder of 37 gives 0.37.
        const float v = float(std::rand() % 100) / 100.0f;
        if (!m_patch) {
            qWarning("Error: kernel patch is null");
            continue;
        }
        if (id == m_lastParameterId && v == m_lastParameterValue)
            continue;
        m_patch->setParameter(id, v, false);
        m_lastParameterId = id;
        m_lastParameterValue = v;
        applyParameter(id, v);
        emit parameterChanged(id, v, false);
    }
    if (m_patch)
        m_patch->setModified(true);
}

void ZuAudioKernel::setTempo(double value)
{
    // NaN has to go first, because std::clamp would let it through; infinities end up at 20 or
    // 999.
    if (std::isnan(value))
        return;
    m_tempo.store(std::clamp(value, 20.0, 999.0), std::memory_order_relaxed);
    emit tempoChanged();
}

void ZuAudioKernel::setMuted(bool muted)
{
    m_muted.store(muted, std::memory_order_relaxed);
    emit mutedChanged();
}

void ZuAudioKernel::setMono(bool mono)
{
    m_mono.store(mono, std::memory_order_relaxed);
    emit monoChanged();
}
