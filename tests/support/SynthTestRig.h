#pragma once

#include "AudioMeasures.h"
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
    // One render path off, the others as the product has them.
    void switchOff(bool KorvoSynthEngine::RenderPaths::*path)
    {
        KorvoSynthEngine::RenderPaths paths;
        paths.*path = false;
        engine->setRenderPaths(paths);
    }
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
