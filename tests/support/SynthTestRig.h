#pragma once

#include "KorvoSynthEngine.h"
#include "OfflineAudioEngine.h"
#include "ZuAudioHost.h"
#include "ZuPatch.h"

#include <QVector>

#include <cmath>
#include <memory>

// The engine on the offline audio chain with the default patch applied, as
// the product sets it up.
struct SynthRig
{
    explicit SynthRig(int rate = 44100, int block = 256)
        : audio(rate, block)
        , engine(std::make_unique<KorvoSynthEngine>())
        , patch(std::make_unique<ZuPatch>())
        , blockSize(block)
    {
        const auto table = engine->parameters();
        for (auto it = table.constBegin(); it != table.constEnd(); ++it)
            patch->setParameter(it.key(), it.value().defaultValue, false);
        engine->setPatch(patch.get());
        audio.manager->setNext(engine.get());
    }
    ~SynthRig() { audio.manager->setNext(nullptr); }

    QVector<float> render(int frames) { return audio.render(frames, blockSize); }
    void set(int id, float v) { engine->setParameter(id, v, true); }
    KorvoSynthEngineVoice* voice(int i) const { return engine->synthVoice(i); }
    ZuAudioHost* host() const { return audio.host(); }

    OfflineAudio audio;
    std::unique_ptr<KorvoSynthEngine> engine;
    std::unique_ptr<ZuPatch> patch;
    int blockSize;
};

// Left channel of an interleaved stereo buffer, from frame `from`.
inline QVector<float> leftChannel(const QVector<float>& stereo, int from = 0)
{
    QVector<float> out;
    for (int i = from; 2 * i < stereo.size(); ++i)
        out.append(stereo[2 * i]);
    return out;
}

// Frequency from the rising zero crossings, interpolated between samples.
inline double zeroCrossingPitch(const QVector<float>& x, int rate)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (int i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double t = (i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return (crossings - 1) * double(rate) / (last - first);
}

// The lag (in samples, within lo..hi) at which the signal best matches itself.
inline int bestLag(const QVector<float>& x, int lo, int hi)
{
    int best = lo;
    double bestScore = -1e300;
    const int n = x.size() - hi;
    for (int lag = lo; lag <= hi; ++lag) {
        double num = 0.0, a = 0.0, b = 0.0;
        for (int i = 0; i < n; ++i) {
            num += double(x[i]) * x[i + lag];
            a += double(x[i]) * x[i];
            b += double(x[i + lag]) * x[i + lag];
        }
        const double score = num / std::sqrt(a * b + 1e-30);
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

inline double rms(const QVector<float>& x)
{
    double sum = 0.0;
    for (float v : x)
        sum += double(v) * v;
    return x.isEmpty() ? 0.0 : std::sqrt(sum / x.size());
}
