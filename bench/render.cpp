// Render cost of the synthesizer, offline at 48 kHz, beside the peer
// synthesizer measured in the same run. Runs with no note and with eight held
// notes take turns part by part (0, 8, 0, 8, ...), and the peer's parts with
// them, so that a busy machine slows all alike; each figure is the best of
// its parts. One line per aim:
//
//   idle after tails   no note, after the tails ended: the default patch
//                      (its unheard tape delay rests once its lines have
//                      held only hiss for ten seconds), beside the tape
//                      delay alone running on hiss, and every effect on
//                      (whose heard hiss never ends)
//   every effect on    eight notes, as a real-time factor
//   per voice-sample   the default patch, ours over the peer's; both runs
//                      keep their effects running, so that the difference
//                      holds the voices alone (as the peer's does), not a
//                      reverb that rests without notes and runs with them
//   block sweep        eight notes with every effect on, 32 to 256 frames
//
//   render [seconds=20] [lanes=1] [only=all|effects8|plain8|idle] [block=128]
//
// lanes: 0 renders the voices one by one, 1 in vector lanes with the widest
// instructions the lanes may use (AVX-512 unless KORVO_AVX512=0), 2 in
// lanes with AVX2.
//
// With `only`, one run alone for the whole time (to profile it), in blocks
// of `block` frames; plain8 is the per-voice run of the default patch with
// eight notes.
//
// The peer host is ../shared/peer-bench/run-peer next to the source tree (or
// one level further up), or the script named by KORVO_PEER_BENCH.
//
// The benchmark keeps to the processor it starts on, and so does the peer it
// starts: the cores of a virtual machine can differ in speed by a third, and
// a ratio taken across two of them measures the cores, not the synthesizers.

#include "BenchMeasures.h"
#include "KorvoSynthEngine.h"
#include "KorvoSynthParameters.h"
#include "OfflineAudioEngine.h"
#include "ZuDelayTape.h"
#include "ZuNoise.h"
#include "ZuPatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QVector>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <initializer_list>

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 128;
constexpr int kNotes = 8;

using bench::wallSeconds;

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
// The voice lanes: 0 off, 1 with the widest instructions allowed, 2 with
// AVX2 at most (the effects take the same instructions).
int g_lanes = 1;

KorvoSynthEngine::RenderPaths paths()
{
    KorvoSynthEngine::RenderPaths paths;
    paths.voiceLanes = g_lanes != 0;
    paths.instructions = g_lanes == 2 ? ZuProcessor::within(ZuProcessor::Avx2) : ZuProcessor::widest();
    return paths;
}

// Something measured in parts that take turns with the others'.
class Measured
{
public:
    virtual ~Measured() = default;
    // Runs `frames` more frames; returns the CPU ns per frame they took and
    // keeps the best.
    double part(int frames)
    {
        const double c0 = bench::processCpuSeconds();
        run(frames);
        const double cost = (bench::processCpuSeconds() - c0) * 1e9 / frames;
        m_best = m_parts++ == 0 ? cost : std::min(m_best, cost);
        return cost;
    }
    double best() const { return m_best; }

protected:
    virtual void run(int frames) = 0;

private:
    int m_parts = 0;
    double m_best = 0.0;
};

// One engine rendering offline, kept alive from part to part so that the
// runs can take turns.
class Run : public Measured
{
public:
    Run(bool effects, int notes, int block = kBlock, bool rest = true)
        : m_audio(kRate, block)
        , m_block(block)
    {
        KorvoSynthEngine::RenderPaths paths = ::paths();
        paths.restWhenSilent = rest;
        m_engine.setRenderPaths(paths);
        const auto table = m_engine.parameters();
        for (auto it = table.constBegin(); it != table.constEnd(); ++it)
            m_patch.setParameter(it.key(), it.value().defaultValue, false);
        if (effects)
            applyEffects(m_patch);
        m_engine.setPatch(&m_patch);
        m_audio.manager->setNext(&m_engine);
        hold(notes);
    }
    ~Run() { m_audio.manager->setNext(nullptr); }

    void hold(int notes)
    {
        for (int k = 0; k < notes; ++k)
            m_engine.noteOnAt(note(k), 100, 0, false);
    }
    void release(int notes)
    {
        for (int k = 0; k < notes; ++k)
            m_engine.noteOffAt(0, note(k), 0, false);
    }

    // Renders `frames` frames outside the measured parts.
    void render(int frames)
    {
        for (int done = 0; done < frames; done += m_block)
            m_audio.render(m_block, m_block);
    }

    // Renders until a whole block is exact silence, at most `seconds`;
    // returns the seconds it took, or a negative value if it never came.
    double renderUntilSilent(double seconds)
    {
        const int limit = int(seconds * kRate);
        for (int done = 0; done < limit; done += m_block) {
            const QVector<float> out = m_audio.render(m_block, m_block);
            if (std::all_of(out.cbegin(), out.cend(), [](float v) { return v == 0.0f; }))
                return double(done + m_block) / kRate;
        }
        return -1.0;
    }

protected:
    void run(int frames) override
    {
        const int chunk = m_block * 64;
        for (int done = 0; done < frames; done += chunk)
            m_audio.render(std::min(chunk, frames - done), m_block);
    }

private:
    static int note(int k) { return 48 + (7 * k) % 36; }

    OfflineAudio m_audio;
    ZuPatch m_patch;
    KorvoSynthEngine m_engine;
    int m_block;
};

// The default patch's tape delay on its own, fed what an idle engine feeds
// it: no signal, the hiss, no time modulation.
class TapeDelayAlone : public Measured
{
public:
    TapeDelayAlone()
    {
        namespace P = KorvoSynthParameters;
        m_delay.setSampleRate(kRate);
        for (int i = 0; i < P::tableSize(); ++i) {
            const P::Entry& e = P::table()[i];
            switch (e.id) {
            case E::DelayTime: m_delay.setTime(e.defaultValue); break;
            case E::DelayFeedback: m_delay.setFeedback(e.defaultValue); break;
            case E::DelayCutoff: m_delay.setCutoff(e.defaultValue); break;
            case E::DelaySpread: m_delay.setSpread(e.defaultValue); break;
            case E::DelayFlutter: m_delay.setFlutter(e.defaultValue); break;
            default: break;
            }
        }
    }
    float sink() const { return m_sink; }

protected:
    void run(int frames) override
    {
        float l = 0.0f, r = 0.0f;
        for (int i = 0; i < frames; ++i) {
            m_delay.setHiss(m_noise.tick() * 0.0004f);
            m_delay.process(0.0f, &l, &r);
            m_sink += l + r;
        }
    }

private:
    ZuDelayTape m_delay;
    ZuNoise m_noise;
    float m_sink = 0.0f;
};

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

// The peer, one process of it a part (each for one part of the run's
// seconds), taking turns with our parts: a machine whose speed swings
// slows both alike. Keeps its best ns per frame for 0 and for kNotes notes.
class Peer
{
public:
    explicit Peer(double seconds) : m_script(findPeer()), m_seconds(seconds)
    {
        if (m_script.isEmpty())
            std::printf("peer: run-peer not found (set KORVO_PEER_BENCH)\n");
    }

    void part()
    {
        if (m_script.isEmpty() || m_failed)
            return;
        QProcess peer;
        peer.start(m_script, {QString::number(kNotes), QString::number(m_seconds / kParts),
                              QString::number(kBlock), QString::number(kRate)});
        if (!peer.waitForFinished(-1) || peer.exitCode() != 0) {
            std::printf("peer: failed: %s\n", peer.readAllStandardError().constData());
            m_failed = true;
            return;
        }
        const QString out = QString::fromLocal8Bit(peer.readAllStandardOutput());
        if (m_parts++ == 0)
            m_firstOutput = out;
        static const QRegularExpression line(QStringLiteral("notes=(\\d+).*ns_per_frame=([0-9.]+)"));
        for (const QString& l : out.split('\n')) {
            const auto m = line.match(l);
            if (!m.hasMatch())
                continue;
            const double cost = m.captured(2).toDouble();
            const bool zero = m.captured(1).toInt() == 0;
            double& best = zero ? m_zero : m_full;
            bool& have = zero ? m_haveZero : m_haveFull;
            best = have ? std::min(best, cost) : cost;
            have = true;
        }
    }

    bool measured() const { return !m_failed && m_haveZero && m_haveFull; }
    double zero() const { return m_zero; }
    double full() const { return m_full; }
    // What the peer's host printed the first time.
    const QString& firstOutput() const { return m_firstOutput; }

private:
    QString m_script;
    double m_seconds;
    int m_parts = 0;
    bool m_failed = false;
    bool m_haveZero = false, m_haveFull = false;
    double m_zero = 0.0, m_full = 0.0;
    QString m_firstOutput;
};

// Renders every run's parts in turn: part 1 of each (and of the peer, when
// given), then part 2 of each ...
void takeTurns(std::initializer_list<Measured*> runs, int framesPerPart, Peer* peer = nullptr)
{
    for (int part = 0; part < kParts; ++part) {
        for (Measured* run : runs)
            run->part(framesPerPart);
        if (peer)
            peer->part();
    }
}

// Keeps this process, and the peer processes it starts, to the processor it
// runs on now; returns that processor, or -1 where it could not.
int keepToThisProcessor()
{
    const int cpu = sched_getcpu();
    if (cpu < 0)
        return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int cpu = keepToThisProcessor();
    if (cpu >= 0)
        std::printf("processor: %d (ours and the peer's)\n", cpu);
    else
        std::printf("processor: not kept to one\n");
    const double seconds = argc > 1 ? std::max(1.0, atof(argv[1])) : 20.0;
    const double framePeriodNs = 1e9 / kRate;
    g_lanes = argc > 2 ? atoi(argv[2]) : 1;

    // The first engine builds the wavetables and LFO tables.
    {
        const double c0 = wallSeconds();
        KorvoSynthEngine engine;
        engine.setSampleRate(kRate);
        engine.setRenderPaths(paths());
        std::printf("table build: %.1f ms\n", (wallSeconds() - c0) * 1e3);
        const KorvoSynthEngine::RenderPaths& taken = engine.renderPaths();
        std::printf("instructions: %s\n", ZuProcessor::name(taken.instructions));
        std::printf("voice lanes: %s\n",
                    taken.voiceLanes && taken.instructions != ZuProcessor::Baseline
                        ? (taken.instructions == ZuProcessor::Avx512 ? "on (AVX-512)" : "on (AVX2)")
                        : "off (one voice at a time)");
    }

    const int framesPerPart = int(seconds * kRate / kParts);

    const QString only = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("all");
    if (only != QLatin1String("all")) {
        const bool effects = only == QLatin1String("effects8");
        const bool plain = only == QLatin1String("plain8");
        const int block = argc > 4 ? std::clamp(atoi(argv[4]), 1, 4096) : kBlock;
        Run run(effects, kNotes, block, !plain);
        if (!effects && !plain) {
            run.render(kRate);
            run.release(kNotes);
            run.renderUntilSilent(120.0);
            run.render(11 * kRate);
        }
        for (int part = 0; part < kParts; ++part)
            run.part(framesPerPart);
        std::printf("%s: %.1f ns per frame\n", qPrintable(only), run.best());
        return 0;
    }

    // Idle: eight notes played for a second and released, their tails left
    // to end (two minutes at most, and eleven seconds more, for the unheard
    // tape delay to rest) before the measured parts; the default patch with
    // the effects resting and never resting, and every effect on.
    Run idle(false, kNotes), idleRunning(false, kNotes, kBlock, false), idleEffects(true, kNotes);
    double tailSeconds[3];
    int k = 0;
    for (Run* run : {&idle, &idleRunning, &idleEffects}) {
        run->render(kRate);
        run->release(kNotes);
        tailSeconds[k++] = run->renderUntilSilent(120.0);
        run->render(11 * kRate);
    }

    // The per-voice runs keep their effects running (see the top).
    Run plain0(false, 0, kBlock, false), plain8(false, kNotes, kBlock, false);
    Run effects0(true, 0), effects8(true, kNotes);
    TapeDelayAlone tape;
    Peer peerRuns(seconds);
    takeTurns({&plain0, &plain8, &effects0, &effects8, &idle, &idleRunning, &idleEffects, &tape},
              framesPerPart, &peerRuns);

    const double ours = (plain8.best() - plain0.best()) / kNotes;
    std::printf("default patch: ns_per_frame 0 notes %.1f, 8 notes %.1f; ns_per_voice_sample %.2f\n",
                plain0.best(), plain8.best(), ours);
    std::printf("all effects: ns_per_frame 0 notes %.1f, 8 notes %.1f; ns_per_voice_sample %.2f\n",
                effects0.best(), effects8.best(), (effects8.best() - effects0.best()) / kNotes);

    // Small blocks must not cost much more per frame than large ones.
    Run b32(true, kNotes, 32), b64(true, kNotes, 64), b128(true, kNotes, 128),
        b256(true, kNotes, 256);
    takeTurns({&b32, &b64, &b128, &b256}, framesPerPart / 2);

    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    if (!std::isfinite(tape.sink()))
        std::printf("tape delay: not finite\n");
    std::printf("peak memory: %.1f MB\n", usage.ru_maxrss / 1024.0);

    std::printf("%s", qPrintable(peerRuns.firstOutput()));
    const bool peer = peerRuns.measured();
    const double peerZero = peerRuns.zero(), peerFull = peerRuns.full();
    const double peerPerVoice = peer ? (peerFull - peerZero) / kNotes : 0.0;

    std::printf("\n");
    const auto tail = [](double seconds) {
        return seconds < 0.0 ? QStringLiteral("tails not ended after 120 s")
                             : QStringLiteral("tails ended after %1 s").arg(seconds, 0, 'f', 1);
    };
    std::printf("idle after tails: default patch %.1f ns per frame (aim <= 10), its tape delay "
                "running on hiss alone %.1f; %.1f with the effects never resting, %s; every "
                "effect on %.1f, %s",
                idle.best(), tape.best(), idleRunning.best(),
                qPrintable(tail(tailSeconds[0])), idleEffects.best(),
                qPrintable(tail(tailSeconds[2])));
    if (peer)
        std::printf("; peer no note %.1f ns per frame", peerZero);
    std::printf("\n");
    std::printf("every effect on: realtime_factor 8 notes %.1f (aim >= 100), %.1f ns per frame",
                framePeriodNs / effects8.best(), effects8.best());
    if (peer)
        std::printf("; peer 8 notes %.1f (its own effects)", framePeriodNs / peerFull);
    std::printf("\n");
    // The voices one by one (lanes 0) have an aim of their own.
    const double aim = g_lanes == 0 ? 2.5 : 1.5;
    if (peer && peerPerVoice > 0.0)
        std::printf("ours over peer per voice-sample: %.2f (aim <= %.1f), ours %.2f ns, "
                    "peer %.2f ns\n",
                    ours / peerPerVoice, aim, ours, peerPerVoice);
    else
        std::printf("ours over peer per voice-sample: no peer figure, ours %.2f ns\n", ours);
    std::printf("block sweep (8 notes, every effect on, ns per frame): 32: %.1f, 64: %.1f, "
                "128: %.1f, 256: %.1f; 32 over 256: %.2f\n",
                b32.best(), b64.best(), b128.best(), b256.best(), b32.best() / b256.best());
    return 0;
}
