// Render cost of the synthesizer, offline at 48 kHz in 128-frame blocks:
// eight held notes against none, for the default patch and for a patch with
// every effect on, beside the peer synthesizer measured in the same run.
// Each figure is the best of five parts of the run, for both synthesizers.
//
//   render [seconds=20] [lanes=1]
//
// The peer host is ../shared/peer-bench/run-peer next to the source tree (or
// one level further up), or the script named by KORVO_PEER_BENCH.

#include "KorvoSynthEngine.h"
#include "OfflineAudioEngine.h"
#include "ZuPatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 128;
constexpr int kNotes = 8;

double cpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double wallSeconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

using E = KorvoSynthEngine;

void applyEffects(ZuPatch& patch)
{
    const struct { int id; float v; } effects[] = {
        {E::DelayAmount, 0.5f},  {E::DelayFeedback, 0.4f}, {E::DelaySpread, 0.3f},
        {E::DelayTimeLfoAmount, 0.3f}, {E::ReverbAmount, 0.5f}, {E::ReverbDecay, 0.6f},
        {E::ReverbModulation, 0.5f}, {E::ReverbDecayLfo2, 0.3f}, {E::ChorusEnabled, 1.0f},
        {E::ChorusMode, 1.0f}, {E::ChorusFeedback, 0.3f}, {E::Osc2Volume, 0.6f},
        {E::SubVolume, 0.4f}, {E::NoiseVolume, 0.1f}, {E::RingVolume, 0.2f},
        {E::PitchModulationAmount1, 0.2f}, {E::Osc1Waveform, 0.34f},
        {E::Osc1PulseWidthModulation, 0.4f}, {E::FilterMode, 0.25f},
        {E::FilterResonance, 0.4f}, {E::FilterCutoff, 0.6f},
    };
    for (const auto& e : effects)
        patch.setParameter(e.id, e.v, false);
}

// The machine may share its cores: every figure is the best of this many
// equal parts of the run, ours and the peer's alike.
constexpr int kParts = 5;

// Off: the voices render one by one even where the lanes could take them.
bool g_lanes = true;

// ns per frame of `seconds` with `notes` held notes (the fastest part).
double renderCost(bool effects, int notes, double seconds, double* wall)
{
    OfflineAudio audio(kRate, kBlock);
    auto engine = std::make_unique<KorvoSynthEngine>();
    engine->setVoiceLanesEnabled(g_lanes);
    ZuPatch patch;
    const auto table = engine->parameters();
    for (auto it = table.constBegin(); it != table.constEnd(); ++it)
        patch.setParameter(it.key(), it.value().defaultValue, false);
    if (effects)
        applyEffects(patch);
    engine->setPatch(&patch);
    audio.manager->setNext(engine.get());
    for (int k = 0; k < notes; ++k)
        engine->noteOnAt(48 + (7 * k) % 36, 100, 0, false);

    const int frames = int(seconds * kRate / kParts);
    double best = 0.0;
    const double w0 = wallSeconds();
    for (int part = 0; part < kParts; ++part) {
        const double c0 = cpuSeconds();
        for (int done = 0; done < frames; done += kBlock * 64)
            audio.render(std::min(kBlock * 64, frames - done), kBlock);
        const double cost = (cpuSeconds() - c0) * 1e9 / frames;
        best = part == 0 ? cost : std::min(best, cost);
    }
    *wall = wallSeconds() - w0;
    audio.manager->setNext(nullptr);
    return best;
}

QString findPeer()
{
    const QByteArray env = qgetenv("KORVO_PEER_BENCH");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    QDir dir(QStringLiteral(KORVO_SOURCE_DIR));
    for (int up = 0; up < 3; ++up) {
        if (!dir.cdUp())
            break;
        const QString candidate = dir.filePath(QStringLiteral("shared/peer-bench/run-peer"));
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    }
    return QString();
}

// Runs the peer as often as we run ourselves (each time for one part of
// the run); fills its best ns per frame for 0 and for `notes` notes.
bool runPeer(double seconds, double* zero, double* full)
{
    const QString script = findPeer();
    if (script.isEmpty()) {
        std::printf("peer: run-peer not found (set KORVO_PEER_BENCH)\n");
        return false;
    }
    const QRegularExpression line(QStringLiteral("notes=(\\d+).*ns_per_frame=([0-9.]+)"));
    bool haveZero = false, haveFull = false;
    for (int part = 0; part < kParts; ++part) {
        QProcess peer;
        peer.start(script, {QString::number(kNotes), QString::number(seconds / kParts),
                            QString::number(kBlock), QString::number(kRate)});
        if (!peer.waitForFinished(-1) || peer.exitCode() != 0) {
            std::printf("peer: failed: %s\n", peer.readAllStandardError().constData());
            return false;
        }
        const QString out = QString::fromLocal8Bit(peer.readAllStandardOutput());
        if (part == 0)
            std::printf("%s", qPrintable(out));
        for (const QString& l : out.split('\n')) {
            const auto m = line.match(l);
            if (!m.hasMatch())
                continue;
            const double cost = m.captured(2).toDouble();
            double& best = m.captured(1).toInt() == 0 ? *zero : *full;
            bool& have = m.captured(1).toInt() == 0 ? haveZero : haveFull;
            best = have ? std::min(best, cost) : cost;
            have = true;
        }
    }
    return haveZero && haveFull;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(1.0, atof(argv[1])) : 20.0;
    const double framePeriodNs = 1e9 / kRate;
    g_lanes = argc > 2 ? atoi(argv[2]) != 0 : true;

    // The first engine builds the wavetables and LFO tables.
    {
        const double c0 = wallSeconds();
        KorvoSynthEngine engine;
        engine.setSampleRate(kRate);
        engine.setVoiceLanesEnabled(g_lanes);
        std::printf("table build: %.1f ms\n", (wallSeconds() - c0) * 1e3);
        std::printf("voice lanes: %s\n", engine.voiceLanesEnabled()
                                              ? "on (AVX2)"
                                              : "off (one voice at a time)");
    }

    double ours = 0.0;
    for (bool effects : {false, true}) {
        double wall0 = 0.0, wall8 = 0.0;
        const double t0 = renderCost(effects, 0, seconds, &wall0);
        const double t8 = renderCost(effects, kNotes, seconds, &wall8);
        const double perVoice = (t8 - t0) / kNotes;
        std::printf("%s: ns_per_frame 0 notes %.1f, 8 notes %.1f; ns_per_voice_sample %.2f; "
                    "realtime_factor 8 notes %.1f\n",
                    effects ? "all effects" : "default patch", t0, t8, perVoice,
                    framePeriodNs / t8);
        if (!effects)
            ours = perVoice;
    }

    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %.1f MB\n", usage.ru_maxrss / 1024.0);

    double peerZero = 0.0, peerFull = 0.0;
    if (runPeer(seconds, &peerZero, &peerFull)) {
        const double peerPerVoice = (peerFull - peerZero) / kNotes;
        std::printf("peer: ns_per_voice_sample %.2f\n", peerPerVoice);
        if (peerPerVoice > 0.0)
            std::printf("ours over peer per voice-sample: %.2f\n", ours / peerPerVoice);
    }
    return 0;
}
