#include "KorvoTest.h"
#include "SynthTestRig.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <random>

using E = KorvoSynthEngine;

namespace {

using Patch = QVector<QPair<int, float>>;
// What happens to the engine before each 128-frame block.
using Script = std::function<void(KorvoSynthEngine*, int block, std::mt19937&)>;

struct Run
{
    QVector<float> out;
    uint64_t laneFrames = 0;
    // Voice state after the run, which the lanes must have written back.
    QVector<double> state;
};


// The render paths of one way to render: the instructions of every block,
// whether the voices go in lanes, whether frames with nothing due go as
// runs (or frame by frame), and whether voices one by one run their
// filters in lanes.
struct Way
{
    ZuProcessor::Instructions instructions;
    bool voiceLanes, runs, filterLanes;
};

Run playLanes(const Way& way, const Patch& patch, const Script& script, int blocks)
{
    SynthRig rig(48000, 128);
    KorvoSynthEngine::RenderPaths paths;
    paths.instructions = way.instructions;
    paths.voiceLanes = way.voiceLanes;
    paths.runs = way.runs;
    paths.filterLanes = way.filterLanes;
    rig.engine->setRenderPaths(paths);
    for (const auto& p : patch)
        rig.patch->setParameter(p.first, p.second, false);
    rig.engine->setPatch(rig.patch.get());
    std::mt19937 rnd(7);
    Run run;
    for (int b = 0; b < blocks; ++b) {
        script(rig.engine.get(), b, rnd);
        run.out += rig.render(128);
    }
    run.laneFrames = rig.engine->voiceLaneFrames();
    for (int i = 0; i < KorvoSynthEngine::kMaxVoices; ++i) {
        const KorvoSynthEngineVoice* v = rig.voice(i);
        run.state << v->oscillator1().phase() << v->oscillator2().phase()
                  << v->subOscillator().phase() << v->oscillator1().frequency()
                  << v->oscillator1().pulseWidthRamp().value() << v->eg1().output()
                  << v->eg2().output() << v->eg1().state() << v->filter().coefficient();
    }
    return run;
}

// One case of the table: a patch and what happens to it, before it is
// rendered with each instruction set.
struct Case
{
    QByteArray name;
    Patch patch;
    Script script;
    int blocks = 0;
    double engaged = 0.0; // the least share of frames in the lanes
    Case& operator<<(const Patch& p) { return patch = p, *this; }
    Case& operator<<(const Script& s) { return script = s, *this; }
    Case& operator<<(int b) { return blocks = b, *this; }
    Case& operator<<(double e) { return engaged = e, *this; }
};

void chord(KorvoSynthEngine* e, int notes, int offset)
{
    for (int k = 0; k < notes; ++k)
        e->noteOnAt(48 + (7 * k) % 36, 100, offset + k * 5, false);
}

void release(KorvoSynthEngine* e, int notes, int offset)
{
    for (int k = 0; k < notes; ++k)
        e->noteOffAt(0, 48 + (7 * k) % 36, offset + k * 3, false);
}

const Patch kEffects = {
    {E::DelayAmount, 0.5f}, {E::ReverbAmount, 0.5f}, {E::ChorusEnabled, 1.0f},
    {E::Osc2Volume, 0.6f}, {E::SubVolume, 0.4f}, {E::NoiseVolume, 0.1f}, {E::RingVolume, 0.2f},
    {E::PitchModulationAmount1, 0.2f}, {E::Osc1Waveform, 0.34f},
    {E::Osc1PulseWidthModulation, 0.4f}, {E::FilterMode, 0.25f}, {E::FilterResonance, 0.4f},
};

} // namespace

Q_DECLARE_METATYPE(Patch)
Q_DECLARE_METATYPE(Script)

class TestKorvoSynthVoiceLanes : public QObject
{
    Q_OBJECT

private slots:
    void sameAsTheVoices_data();
    void sameAsTheVoices();
};

void TestKorvoSynthVoiceLanes::sameAsTheVoices_data()
{
    std::deque<Case> cases;
    const auto newCase = [&cases](const QByteArray& name) -> Case& {
        cases.push_back(Case{name, {}, {}, 0, 0.0});
        return cases.back();
    };

    const Script heldChord = [](KorvoSynthEngine* e, int b, std::mt19937&) {
        if (b == 2)
            chord(e, 8, 0);
        if (b == 200)
            release(e, 8, 0);
    };
    newCase("default patch, chord held and let go") << Patch{} << heldChord << 400 << 0.9;
    newCase("sources, pulse width modulation, state-variable filter") << kEffects << heldChord << 400 << 0.9;
    // Short decays come to their levels and stay there; a new sustain level
    // moves them again, and the release lets them go.
    newCase("envelopes resting in the decay, a new sustain level, the release")
        << Patch{{E::Eg1Decay, 0.1f}, {E::Eg2Decay, 0.1f}, {E::FilterModulationEg2, 0.6f}}
        << Script([](KorvoSynthEngine* e, int b, std::mt19937&) {
               if (b == 2)
                   chord(e, 8, 0);
               if (b == 200)
                   e->setParameter(E::Eg1Sustain, 0.5f, false);
               if (b == 320)
                   release(e, 8, 0);
           })
        << 420 << 0.9;
    // The cutoff moved by envelope 2 and the velocity alone.
    newCase("filter from envelope 2 and the velocity")
        << Patch{{E::FilterModulationVel, 0.9f}, {E::FilterModulationEg2, 0.6f},
                 {E::FilterCutoff, 0.3f}, {E::FilterResonance, 0.5f}}
        << heldChord << 300 << 0.9;

    // Hard sync, a pulse on oscillator 2, glide between notes and the
    // band-pass output.
    newCase("sync, glide, band-pass")
        << Patch{{E::Osc2Sync, 1.0f}, {E::Osc2Waveform, 0.34f},
                                      {E::Osc2Volume, 0.7f}, {E::Portamento, 0.3f},
                                      {E::PortamentoSwitch, 1.0f}, {E::FilterMode, 0.5f},
                                      {E::PitchModulationSource1Eg1, 1.0f}, {E::PitchModulationAmount1, 0.3f}}
        << Script([](KorvoSynthEngine* e, int b, std::mt19937&) {
               if (b % 40 == 2)
                   e->noteOnAt(40 + b % 24, 90, 17, false);
               if (b % 40 == 30)
                   e->noteOffAt(0, 40 + (b - 28) % 24, 3, false);
           })
        << 300 << 0.8;

    // Short envelopes: voices fall silent mid-block, notes are stolen
    // (quick fades), filter modes and the voice count change on the way.
    newCase("stealing, silence, modes")
        << Patch{{E::Eg1Release, 0.05f}, {E::Eg2Release, 0.08f},
                                      {E::Eg1Attack, 0.02f}, {E::FilterMode, 1.0f}}
        << Script([](KorvoSynthEngine* e, int b, std::mt19937& rnd) {
               std::uniform_int_distribution<int> note(36, 84), offset(0, 127);
               if (b % 3 == 0)
                   e->noteOnAt(note(rnd), 64 + b % 60, offset(rnd), false);
               if (b % 3 == 1)
                   e->noteOffAt(0, note(rnd), offset(rnd), false);
               if (b == 60)
                   e->setParameter(E::FilterMode, 0.75f, false);
               if (b == 120)
                   e->setParameter(E::Mode, 1.0f, false);
               if (b == 180)
                   e->setParameter(E::Mode, 0.5f, false);
           })
        << 260 << 0.5;

    // A cutoff and resonance sweep: the engine's ramps move all the time
    // and step once per sounding voice.
    const Script sweep = [](KorvoSynthEngine* e, int b, std::mt19937&) {
        if (b == 2)
            chord(e, 8, 0);
        if (b > 2 && b < 200) {
            e->setParameter(E::FilterCutoff, 0.5f + 0.4f * std::sin(0.05f * b), false);
            e->setParameter(E::FilterResonance, 0.5f + 0.45f * std::cos(0.07f * b), false);
        }
    };
    newCase("sweep, ladder") << Patch{} << sweep << 250 << 0.9;
    newCase("sweep, notch") << Patch{{E::FilterMode, 1.0f}} << sweep << 250 << 0.9;

    // The arpeggiator's steps play notes from inside the render.
    newCase("arpeggiator")
        << Patch{{E::ArpeggiatorEnabled, 1.0f}, {E::Eg1Release, 0.1f}, {E::Osc1Waveform, 0.34f}}
        << Script([](KorvoSynthEngine* e, int b, std::mt19937&) {
               if (b == 2)
                   chord(e, 3, 0);
           })
        << 300 << 0.5;

    // The limits both paths hold: pitch offsets beyond the octave limit
    // (envelope and LFO pitch modulation scaled up by the wheel, the bend
    // and the transpose on top), the oscillators' frequency floor and
    // ceiling, every band edge on the way (a slow glide over the keyboard),
    // and envelopes at their shortest and longest.
    const Patch extremePitch = {
        {E::PitchModulationSource1Lfo1, 1.0f}, {E::PitchModulationSource1Eg1, 1.0f},
        {E::PitchModulationSource2Lfo2, 1.0f}, {E::PitchModulationSource2Eg2, 1.0f},
        {E::PitchModulationAmount1, 1.0f}, {E::PitchModulationAmount2, 1.0f},
        {E::ModWheelOscModulation, 1.0f}, {E::ModWheelPitchModulation, 1.0f},
        {E::PitchBendRange, 1.0f}, {E::Lfo1Rate, 0.7f}, {E::Lfo2Rate, 0.4f},
        {E::Osc2Volume, 0.7f}, {E::SubVolume, 0.5f}, {E::Osc1Waveform, 0.34f},
        {E::Osc1PulseWidthModulation, 1.0f}, {E::Eg1Decay, 0.9f}, {E::Eg1Sustain, 0.0f},
    };
    const Script wheelAndBend = [](KorvoSynthEngine* e, int b, std::mt19937&) {
        if (b == 2)
            chord(e, 8, 0);
        if (b == 2 || b == 120)
            e->setModWheel(b == 2 ? 1.0f : 0.0f);
        if (b % 30 == 10)
            e->setPitchBend(b % 60 == 10 ? 1.0f : -1.0f);
    };
    newCase("pitch beyond the octave limit") << extremePitch << wheelAndBend << 240 << 0.8;
    // No pitch modulation: the pitch moves by the wheel's matrix and the
    // bend alone, between runs.
    newCase("pitch from the wheel and the bend only")
        << Patch{{E::ModWheelPitchModulation, 0.8f}, {E::ModWheelVibratoLfo1, 0.0f},
                 {E::PitchBendRange, 0.5f},
                 {E::Osc2Volume, 0.6f}, {E::SubVolume, 0.4f}}
        << wheelAndBend << 240 << 0.8;
    newCase("frequency ceiling")
        << Patch{{E::Osc1Octave, 1.0f}, {E::Osc2Octave, 1.0f}, {E::Osc2Coarse, 1.0f},
                 {E::Osc2Volume, 0.7f}, {E::GlobalTranspose, 1.0f}, {E::PitchBendRange, 1.0f}}
        << Script([](KorvoSynthEngine* e, int b, std::mt19937&) {
               if (b == 2)
                   for (int k = 0; k < 8; ++k)
                       e->noteOnAt(100 + 3 * k, 100, 4 * k, false);
               if (b == 60)
                   e->setPitchBend(1.0f);
           })
        << 150 << 0.8;
    newCase("frequency floor")
        << Patch{{E::Osc1Octave, 0.0f}, {E::Osc2Octave, 0.0f}, {E::Osc2Volume, 0.7f},
                 {E::SubVolume, 0.7f}, {E::SubOctave, 0.0f}, {E::GlobalTranspose, 0.0f},
                 {E::PitchBendRange, 1.0f}}
        << Script([](KorvoSynthEngine* e, int b, std::mt19937&) {
               if (b == 2)
                   for (int k = 0; k < 8; ++k)
                       e->noteOnAt(k, 100, 4 * k, false);
               if (b == 60)
                   e->setPitchBend(-1.0f);
           })
        << 150 << 0.8;
    newCase("glide over every band edge")
        << Patch{{E::Portamento, 1.0f}, {E::PortamentoSwitch, 1.0f}, {E::Osc2Volume, 0.5f},
                 {E::Osc2Octave, 1.0f}, {E::Mode, 0.5f}}
        << Script([](KorvoSynthEngine* e, int b, std::mt19937&) {
               if (b == 2)
                   e->noteOnAt(0, 100, 0, false);
               if (b == 4)
                   e->noteOnAt(127, 100, 0, false);
               if (b == 400)
                   e->noteOnAt(20, 100, 0, false);
           })
        << 800 << 0.8;
    newCase("shortest and longest envelopes")
        << Patch{{E::Eg1Attack, 0.0f}, {E::Eg1Decay, 0.0f}, {E::Eg1Sustain, 0.0f},
                 {E::Eg1Release, 0.0f}, {E::Eg2Attack, 1.0f}, {E::Eg2Release, 1.0f},
                 {E::AmpModulationEg2, 1.0f}, {E::FilterModulationEg2, 1.0f}}
        << Script([](KorvoSynthEngine* e, int b, std::mt19937&) {
               if (b % 50 == 2)
                   chord(e, 4, 11);
               if (b % 50 == 30)
                   release(e, 4, 7);
           })
        << 300 << 0.5;

    // Every parameter random, with controllers moving.
    for (int seed = 1; seed <= 6; ++seed) {
        std::mt19937 r(seed);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        Patch patch;
        for (int id = 0; id < E::NumParameters; ++id)
            if (id != E::Tempo && id != E::MasterVolume && id != E::ArpeggiatorEnabled)
                patch << qMakePair(id, id == E::DelayFeedback || id == E::ReverbDecay ? 0.5f * u(r) : u(r));
        newCase("random patch " + QByteArray::number(seed))
            << patch << Script([](KorvoSynthEngine* e, int b, std::mt19937& rnd) {
                   std::uniform_real_distribution<float> u(0.0f, 1.0f);
                   if (b == 1)
                       chord(e, 6, 9);
                   if (u(rnd) < 0.05f)
                       e->setPitchBend(2.0f * u(rnd) - 1.0f);
                   if (u(rnd) < 0.05f)
                       e->setModWheel(u(rnd));
                   if (u(rnd) < 0.03f)
                       e->setParameter(E::FilterCutoff, u(rnd), false);
                   if (b == 150)
                       release(e, 6, 40);
               })
            << 250 << 0.0;
    }

    // Every renderer's rows are listed, those the processor lacks skipped
    // by name.
    QTest::addColumn<QString>("name");
    QTest::addColumn<Patch>("patch");
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<double>("engaged");
    QTest::addColumn<int>("instructions");
    for (int set : {ZuProcessor::Baseline, ZuProcessor::Avx2, ZuProcessor::Avx512})
        for (const Case& c : cases)
            QTest::addRow("%s, %s", c.name.constData(), ZuProcessor::name(ZuProcessor::Instructions(set)))
                << QString::fromLatin1(c.name) << c.patch << c.script << c.blocks << c.engaged << set;
}

// The lanes render every sample as the voices do, and hand back the same
// voice state.
void TestKorvoSynthVoiceLanes::sameAsTheVoices()
{
    QFETCH(QString, name);
    QFETCH(Patch, patch);
    QFETCH(Script, script);
    QFETCH(int, blocks);
    QFETCH(double, engaged);
    QFETCH(int, instructions);
    const auto set = ZuProcessor::Instructions(instructions);
    if (set > ZuProcessor::available())
        QSKIP(qPrintable(QStringLiteral("the %1 renderer: this processor has no %1").arg(ZuProcessor::name(set))));

    // The voices one by one, frame by frame, on the baseline instructions,
    // rendered once for every renderer's row.
    static QHash<QString, Run> references;
    if (!references.contains(name))
        references.insert(name, playLanes({ZuProcessor::Baseline, false, false, false}, patch, script, blocks));
    const Run& voices = references[name];
    QCOMPARE(voices.laneFrames, uint64_t(0));
    // On the baseline, the voices one by one in runs (voice after voice);
    // with AVX2 or AVX-512, their filters in lanes and the voices in lanes,
    // frame by frame and in runs, so that a mismatch says which way made
    // it.
    const QVector<Way> ways = set == ZuProcessor::Baseline
                                  ? QVector<Way>{{set, false, true, false}}
                                  : QVector<Way>{{set, false, true, true}, {set, true, false, true}, {set, true, true, true}};
    for (const Way& way : ways) {
        const Run lanes = playLanes(way, patch, script, blocks);
        const QString set = QStringLiteral("%1, %2, %3")
                                .arg(ZuProcessor::name(way.instructions))
                                .arg(way.voiceLanes ? "voices in lanes"
                                                    : (way.filterLanes ? "filters in lanes" : "voices one by one"))
                                .arg(way.runs ? "runs" : "frame by frame");
        QCOMPARE(lanes.out.size(), voices.out.size());
        for (int k = 0; k < voices.out.size(); ++k)
            if (std::memcmp(&lanes.out[k], &voices.out[k], sizeof(float)) != 0)
                QFAIL(qPrintable(QStringLiteral("%1, sample %2 (frame %3): %4 against %5")
                                     .arg(set)
                                     .arg(k)
                                     .arg(k / 2)
                                     .arg(double(lanes.out[k]), 0, 'g', 9)
                                     .arg(double(voices.out[k]), 0, 'g', 9)));
        QVERIFY2(lanes.state == voices.state, qPrintable(set));
        // The lanes did render (they step aside while a mixer level
        // moves and in frames with a note event queued).
        if (way.voiceLanes)
            QVERIFY2(double(lanes.laneFrames) > engaged * blocks * 128,
                     qPrintable(set + QLatin1Char(' ') + QString::number(lanes.laneFrames)));
    }
}

KORVO_TEST_MAIN(TestKorvoSynthVoiceLanes)
#include "tst_korvosynthvoicelanes.moc"
