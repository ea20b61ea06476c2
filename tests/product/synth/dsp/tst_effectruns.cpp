#include "AudioMeasures.h"
#include "AudioThreadFloats.h"
#include "KorvoTest.h"
#include "ZuChorus.h"
#include "ZuDelayTape.h"
#include "ZuNoise.h"
#include "ZuReverbQ.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

// Each effect over runs of frames gives the samples it gives frame by
// frame, bit for bit, through bursts, silences long enough to rest, -0 in
// (which must not let it rest) and a control change that falls inside a run.

namespace {

// What the engine feeds the effects, frame by frame.
struct EffectFeed
{
    int rate = 0;
    int frames = 0;
    int changeAt = 0; // a control changes before this frame
    int negativeZeroEnd = 0; // -0 comes in for half a second before this frame
    std::vector<float> left, right, hiss, timeModulation, wet, decayModulation;
};

// A burst of noise, silence until `secondBurst` seconds (with -0 for half a
// second before it), another burst and a second more; the delay is heard in
// the first second and from the second burst on, unheard in between.
EffectFeed feed(int rate, double secondBurst)
{
    EffectFeed f;
    f.rate = rate;
    const int burst = rate / 10;
    const int second = int(secondBurst * rate);
    f.frames = second + rate;
    f.changeAt = rate / 2 + 3;
    f.negativeZeroEnd = second;
    ZuNoise noise;
    for (int k = 0; k < f.frames; ++k) {
        const bool loud = k < burst || (k >= second && k < second + burst);
        const bool negativeZero = k >= second - rate / 2 && k < second;
        const float x = loud ? 0.5f * noise.tick() : 0.0f;
        // -0 on the left, and in the last quarter second on the right too.
        f.left.push_back(negativeZero ? -0.0f : x);
        f.right.push_back(negativeZero && k >= second - rate / 4 ? -0.0f : 0.7f * x);
        f.hiss.push_back(0.0004f * noise.tick());
        f.timeModulation.push_back(-0.09f * std::sin(0.0007f * float(k)));
        f.wet.push_back(k < rate || k >= second ? 0.5f : 0.0f);
        f.decayModulation.push_back(std::sin(0.0011f * float(k)));
    }
    return f;
}

// A run as the engine gives it: where the effect rests and the run brings
// +0 alone, only its controls; the +0 outputs are left to the caller.
void runOrRest(ZuEffect& e, const ZuEffect::Frames& in, float* left, float* right, int n)
{
    const bool zeroIn = ZuEffect::allPositiveZero(in.left, n)
                        && (!in.right || ZuEffect::allPositiveZero(in.right, n))
                        && (!in.heard || std::all_of(in.heard, in.heard + n, [](float w) { return w == 0.0f; }));
    if ((zeroIn && e.restIfResting(in, n)) || e.run(in, left, right, n))
        std::fill_n(left, n, 0.0f), std::fill_n(right, n, 0.0f);
}

// One effect, driven frame by frame or a run at a time.
class Effect
{
public:
    virtual ~Effect() = default;
    virtual void frame(const EffectFeed& f, int k, float* left, float* right) = 0;
    virtual void run(const EffectFeed& f, int k, int n, float* left, float* right) = 0;
    virtual void change() = 0;
    virtual bool isResting() const = 0;
};

class Reverb : public Effect
{
public:
    Reverb(int rate, bool rest)
    {
        m_r.setRestWhenSilent(rest);
        m_r.setSampleRate(rate);
        m_r.setDecay(0.3f);
        m_r.setDampingCutoff(0.5f);
        m_r.setModulation(0.7f);
        m_r.setDecayLfoDepth(0.4f);
        m_r.setWet(0.6f);
    }
    void frame(const EffectFeed& f, int k, float* left, float* right) override
    {
        m_r.setDecayModulation(f.decayModulation[size_t(k)]);
        m_r.process(f.left[size_t(k)], left, right);
    }
    void run(const EffectFeed& f, int k, int n, float* left, float* right) override
    {
        ZuEffect::Frames in;
        in.left = &f.left[size_t(k)];
        in.modulation = &f.decayModulation[size_t(k)];
        runOrRest(m_r, in, left, right, n);
    }
    void change() override
    {
        m_r.setDecay(0.2f);
        m_r.setWet(0.8f);
    }
    bool isResting() const override { return m_r.isResting(); }

private:
    ZuReverbQ m_r;
};

class Chorus : public Effect
{
public:
    Chorus(int rate, bool rest)
    {
        m_c.setRestWhenSilent(rest);
        m_c.setSampleRate(rate);
        m_c.setMode(1);
        m_c.setFeedback(0.6f);
        m_c.setDepth(0.7f);
        m_c.setRate(0.6f);
    }
    void frame(const EffectFeed& f, int k, float* left, float* right) override
    {
        m_c.process(f.left[size_t(k)], f.right[size_t(k)], left, right);
    }
    void run(const EffectFeed& f, int k, int n, float* left, float* right) override
    {
        ZuEffect::Frames in;
        in.left = &f.left[size_t(k)];
        in.right = &f.right[size_t(k)];
        runOrRest(m_c, in, left, right, n);
    }
    void change() override
    {
        m_c.setDepth(1.0f);
        m_c.setMode(0);
    }
    bool isResting() const override { return m_c.isResting(); }

private:
    ZuChorus m_c;
};

class TapeDelay : public Effect
{
public:
    TapeDelay(int rate, bool rest, float time, float feedback)
        : m_rest(rest || feedback == 0.0f)
        , m_time(time)
        , m_feedback(feedback)
    {
        m_d.setRestWhenSilent(rest);
        m_d.setRestFloor(4.0f * 0.0004f);
        m_d.setSampleRate(rate);
        m_d.setTime(time);
        m_d.setFeedback(feedback);
        m_d.setSpread(0.4f);
        m_d.setCutoff(0.6f);
    }
    // Only a run rests (or, unheard without feedback, only writes): frame
    // by frame, a run of one where it may.
    void frame(const EffectFeed& f, int k, float* left, float* right) override
    {
        if (m_rest) {
            run(f, k, 1, left, right);
            return;
        }
        m_d.setHiss(f.hiss[size_t(k)]);
        m_d.setTimeModulation(f.timeModulation[size_t(k)]);
        m_d.process(f.left[size_t(k)], left, right);
    }
    void run(const EffectFeed& f, int k, int n, float* left, float* right) override
    {
        const size_t at = size_t(k);
        ZuEffect::Frames in;
        in.left = &f.left[at];
        in.hiss = &f.hiss[at];
        in.modulation = &f.timeModulation[at];
        in.heard = &f.wet[at];
        runOrRest(m_d, in, left, right, n);
    }
    void change() override
    {
        m_d.setTime(1.5f * m_time);
        m_d.setFeedback(m_feedback == 0.0f ? 0.0f : 0.4f);
    }
    bool isResting() const override { return m_d.isResting(); }

private:
    ZuDelayTape m_d;
    bool m_rest;
    float m_time;
    float m_feedback;
};

std::unique_ptr<Effect> make(const QString& name, int rate, bool rest)
{
    if (name == QLatin1String("reverb"))
        return std::make_unique<Reverb>(rate, rest);
    if (name == QLatin1String("chorus"))
        return std::make_unique<Chorus>(rate, rest);
    // A short delay's reads reach the writes of a long run; without
    // feedback, an unheard delay only writes.
    return std::make_unique<TapeDelay>(rate, rest, name.endsWith(QLatin1String("short")) ? 0.05f : 0.3f,
                                       name.endsWith(QLatin1String("no feedback")) ? 0.0f : 0.3f);
}

} // namespace

class TestEffectRuns : public QObject
{
    Q_OBJECT

private slots:
    void runsGiveTheFrameBits_data()
    {
        QTest::addColumn<QString>("effect");
        QTest::addColumn<int>("rate");
        QTest::addColumn<double>("secondBurst");
        QTest::addColumn<int>("run");
        QTest::addColumn<bool>("rest");
        // The tape delay rests after its ten-second lines have held only
        // hiss: a low rate keeps that short.
        const struct {
            const char* name;
            int rate;
            double secondBurst;
        } effects[] = {{"reverb", 48000, 6.0}, {"reverb", 8000, 6.0}, {"chorus", 48000, 2.0},
                       {"tape delay", 8000, 15.0}, {"tape delay, short", 8000, 15.0},
                       {"tape delay, no feedback", 8000, 15.0}};
        for (const auto& e : effects)
            for (int run : {1, 7, 37, 64})
                for (bool rest : {true, false})
                    QTest::addRow("%s, %d Hz, runs of %d, %s", e.name, e.rate, run,
                                  rest ? "resting" : "never resting")
                        << QString::fromLatin1(e.name) << e.rate << e.secondBurst << run << rest;
    }

    void runsGiveTheFrameBits()
    {
        QFETCH(QString, effect);
        QFETCH(int, rate);
        QFETCH(double, secondBurst);
        QFETCH(int, run);
        QFETCH(bool, rest);
        const AudioThreadFloats floats;
        const EffectFeed f = feed(rate, secondBurst);
        const std::unique_ptr<Effect> byFrame = make(effect, rate, rest);
        const std::unique_ptr<Effect> byRun = make(effect, rate, rest);

        std::vector<float> left(size_t(f.frames)), right(size_t(f.frames));
        bool rested = false;
        for (int k = 0; k < f.frames;) {
            // Controls change between runs, as the engine changes them.
            int n = std::min(run, f.frames - k);
            if (k < f.changeAt && k + n > f.changeAt)
                n = f.changeAt - k;
            if (k == f.changeAt) {
                byFrame->change();
                byRun->change();
            }
            byRun->run(f, k, n, &left[size_t(k)], &right[size_t(k)]);
            for (int j = k; j < k + n; ++j) {
                float l, r;
                byFrame->frame(f, j, &l, &r);
                const QString mismatch = stereoMismatch(j, left[size_t(j)], right[size_t(j)], l, r);
                if (!mismatch.isEmpty())
                    QFAIL(qPrintable(mismatch + " (a run against frame by frame)"));
            }
            k += n;
            QCOMPARE(byRun->isResting(), byFrame->isResting());
            rested = rested || byRun->isResting();
            // -0 in keeps it awake.
            if (k > f.negativeZeroEnd - f.rate / 4 && k <= f.negativeZeroEnd)
                QVERIFY(!byRun->isResting());
        }
        QCOMPARE(rested, rest);
    }
};

KORVO_TEST_MAIN(TestEffectRuns)
#include "tst_effectruns.moc"
