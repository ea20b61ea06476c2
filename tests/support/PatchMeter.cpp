#include "PatchMeter.h"

#include "AudioMeasures.h"

#include "KorvoSynthEngine.h"
#include "KorvoSynthEngineVoice.h"
#include "OfflineAudioEngine.h"
#include "ZuEnvelopeExponential.h"
#include "ZuPatch.h"

#include <QJsonArray>

#include <cmath>
#include <complex>
#include <memory>

namespace {

constexpr int kBlock = 256;
// The full chords are held until their envelopes have risen and for
// kFullSettle seconds after (at most kFullLongest seconds in all), then
// heard for kFullTail seconds after their release.
constexpr double kFullSettle = 2.0;
constexpr double kFullLongest = 16.0;
constexpr double kFullTail = 1.5;
constexpr double kFloor = -100.0;
constexpr double kShapeFloor = -60.0;

double toDb(double amplitude)
{
    return amplitude > 1e-5 ? 20.0 * std::log10(amplitude) : kFloor;
}

double powerDb(double power, double floor)
{
    return power > 0.0 ? std::max(floor, 10.0 * std::log10(power)) : floor;
}

// A note event at a frame of the render (velocity 0: off).
struct Event
{
    int frame;
    int note;
    int velocity;
};

// A fresh engine on the offline chain with the patch applied, its
// parameter ramps settled, played block by block.
class Player
{
public:
    explicit Player(const QJsonObject& json)
        : audio(PatchMeter::kRate, kBlock)
        , defaults(std::make_unique<ZuPatch>())
    {
        const auto table = engine.parameters();
        for (auto it = table.constBegin(); it != table.constEnd(); ++it)
            defaults->setParameter(it.key(), it.value().defaultValue, false);
        engine.setPatch(defaults.get());
        audio.manager->setNext(&engine);
        patch.reset(ZuPatch::createFromJson(nullptr, json, true));
        engine.setPatch(patch.get());
        audio.render(4 * kBlock, kBlock);
    }

    ~Player()
    {
        audio.manager->setNext(nullptr);
        engine.setPatch(defaults.get());
    }

    // The event, due in the block that starts at `blockStart`: queued for
    // its frame inside the block, played at once on the block's start.
    void play(const Event& e, int blockStart)
    {
        const int offset = e.frame - blockStart;
        if (e.velocity > 0)
            engine.noteOnAt(e.note, e.velocity, offset, offset > 0);
        else
            engine.noteOffAt(0, e.note, offset, offset > 0);
    }

    QVector<float> render(int frames) { return audio.render(frames, kBlock); }

    // Whether a voice's envelope is still in its attack (between blocks the
    // voices hold their own state).
    bool attacking() const
    {
        for (int i = 0; i < engine.voices(); ++i) {
            const KorvoSynthEngineVoice* voice = engine.synthVoice(i);
            if (voice->eg1().state() == ZuEnvelopeExponential::Attack
                || voice->eg2().state() == ZuEnvelopeExponential::Attack)
                return true;
        }
        return false;
    }

private:
    OfflineAudio audio;
    KorvoSynthEngine engine;
    std::unique_ptr<ZuPatch> defaults;
    std::unique_ptr<ZuPatch> patch;
};

// Renders the events, `frames` frames in blocks; each event plays at its
// own frame.
QVector<float> render(const QJsonObject& json, QVector<Event> events, int frames)
{
    Player player(json);
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
    QVector<float> out;
    out.reserve(2 * frames);
    int next = 0;
    for (int frame = 0; frame < frames; frame += kBlock) {
        for (; next < events.size() && events[next].frame < frame + kBlock; ++next)
            player.play(events[next], frame);
        out += player.render(std::min(kBlock, frames - frame));
    }
    return out;
}

// Plays the note-ons and holds them until no envelope is in its attack any
// more and `settle` frames after (from `shortest` frames on, at most
// kFullLongest seconds), then releases them and renders `tail` frames
// more; the release falls on a block start. `released` receives its frame.
QVector<float> renderHeld(const QJsonObject& json, const QVector<Event>& ons, int shortest, int settle, int tail,
                          int* released = nullptr)
{
    Player player(json);
    const int longest = int(kFullLongest * PatchMeter::kRate);
    QVector<float> out;
    int next = 0, settled = -1, release = -1;
    for (int frame = 0; release < 0 || frame < release + tail; frame += kBlock) {
        for (; next < ons.size() && ons[next].frame < frame + kBlock; ++next)
            player.play(ons[next], frame);
        if (release < 0 && frame >= shortest && (frame >= longest || (settled >= 0 && frame >= settled + settle))) {
            for (const Event& on : ons)
                player.play({frame, on.note, 0}, frame);
            release = frame;
        }
        out += player.render(release < 0 ? kBlock : std::min(kBlock, release + tail - frame));
        if (settled < 0 && next == ons.size() && !player.attacking())
            settled = frame + kBlock;
    }
    if (released)
        *released = release;
    return out;
}

// The notes at velocity 100, each held `length` frames, `spacing` frames
// apart, every event on the start of the block it falls in.
QVector<Event> held(const QVector<int>& notes, int start, int spacing, int length)
{
    auto onBlock = [](int frame) { return frame / kBlock * kBlock; };
    QVector<Event> events;
    for (int i = 0; i < notes.size(); ++i) {
        events.append({onBlock(start + i * spacing), notes[i], 100});
        events.append({onBlock(start + i * spacing + length), notes[i], 0});
    }
    return events;
}

double samplePeak(const QVector<float>& stereo, bool* finite)
{
    double peak = 0.0;
    for (float s : stereo) {
        if (!std::isfinite(s))
            *finite = false;
        else
            peak = std::max(peak, double(std::abs(s)));
    }
    return toDb(peak);
}



// A biquad in direct form I, 64-bit.
struct Biquad
{
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double process(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The two stages of the K-weighting: a high shelf for the head, a high-pass.
void kWeighting(int rate, Biquad* shelf, Biquad* highPass)
{
    {
        const double f0 = 1681.974450955533, gain = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan(M_PI * f0 / rate);
        const double vh = std::pow(10.0, gain / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        *shelf = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                  2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan(M_PI * f0 / rate);
        const double a0 = 1.0 + k / q + k * k;
        *highPass = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
}


constexpr int kFftSize = 4096;
constexpr int kBands = 10; // octaves from 22 Hz up to 22 kHz

// Averaged power spectrum (Hann windows, half overlap) of the mono sum of
// frames [from, to).
std::vector<double> powerSpectrum(const QVector<float>& stereo, int from, int to)
{
    std::vector<double> power(kFftSize / 2, 0.0);
    std::vector<std::complex<double>> buffer(kFftSize);
    for (int start = from; start + kFftSize <= to; start += kFftSize / 2) {
        for (int i = 0; i < kFftSize; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / kFftSize);
            buffer[i] = w * 0.5 * (double(stereo[2 * (start + i)]) + stereo[2 * (start + i) + 1]);
        }
        fft(buffer);
        for (int k = 0; k < kFftSize / 2; ++k)
            power[k] += std::norm(buffer[k]);
    }
    return power;
}

double centroidOf(const std::vector<double>& power)
{
    double weighted = 0.0, total = 0.0;
    for (size_t k = 1; k < power.size(); ++k) {
        const double magnitude = std::sqrt(power[k]);
        weighted += magnitude * k * PatchMeter::kRate / kFftSize;
        total += magnitude;
    }
    return total > 0.0 ? weighted / total : 0.0;
}

// Octave-band levels relative to the whole spectrum, dB.
void appendBands(const std::vector<double>& power, QVector<double>* out)
{
    double total = 0.0;
    for (size_t k = 1; k < power.size(); ++k)
        total += power[k];
    for (int band = 0; band < kBands; ++band) {
        const double lo = 22.0 * std::pow(2.0, band), hi = 2.0 * lo;
        double sum = 0.0;
        for (size_t k = 1; k < power.size(); ++k) {
            const double f = double(k) * PatchMeter::kRate / kFftSize;
            if (f >= lo && f < hi)
                sum += power[k];
        }
        out->append(total > 0.0 ? powerDb(sum / total, kShapeFloor) : kShapeFloor);
    }
}

double meanSquare(const QVector<float>& stereo, int from, int to)
{
    double sum = 0.0;
    from = std::max(0, from);
    to = std::min(to, int(stereo.size() / 2));
    for (int i = from; i < to; ++i)
        sum += 0.5 * (double(stereo[2 * i]) * stereo[2 * i] + double(stereo[2 * i + 1]) * stereo[2 * i + 1]);
    return to > from ? sum / (to - from) : 0.0;
}

// Levels of the render in windows (seconds), relative to the loudest, dB.
void appendEnvelope(const QVector<float>& stereo, const QVector<double>& edges, QVector<double>* out)
{
    QVector<double> levels;
    for (int i = 0; i + 1 < edges.size(); ++i)
        levels.append(meanSquare(stereo, int(edges[i] * PatchMeter::kRate), int(edges[i + 1] * PatchMeter::kRate)));
    const double loudest = *std::max_element(levels.begin(), levels.end());
    for (double level : levels)
        out->append(loudest > 0.0 ? powerDb(level / loudest, kShapeFloor) : kShapeFloor);
}

} // namespace

double PatchMeter::integratedLoudness(const QVector<float>& stereo, int rate)
{
    Biquad shelf[2], highPass[2];
    for (int c = 0; c < 2; ++c)
        kWeighting(rate, &shelf[c], &highPass[c]);
    const int frames = stereo.size() / 2;
    std::vector<double> weighted(frames, 0.0); // sum of both channels' squares
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            const double y = highPass[c].process(shelf[c].process(stereo[2 * i + c]));
            weighted[i] += y * y;
        }
    }
    // 400 ms blocks, 75 % overlap.
    const int block = int(0.4 * rate), hop = block / 4;
    std::vector<double> blocks;
    for (int start = 0; start + block <= frames; start += hop) {
        double sum = 0.0;
        for (int i = start; i < start + block; ++i)
            sum += weighted[i];
        blocks.push_back(sum / block);
    }
    auto loudnessOf = [](double power) { return -0.691 + 10.0 * std::log10(power); };
    auto gatedMean = [&](double gate) {
        double sum = 0.0;
        int count = 0;
        for (double z : blocks) {
            if (z > 0.0 && loudnessOf(z) > gate) {
                sum += z;
                ++count;
            }
        }
        return count ? sum / count : 0.0;
    };
    const double absolute = gatedMean(-70.0);
    if (absolute <= 0.0)
        return kFloor;
    const double relative = gatedMean(loudnessOf(absolute) - 10.0);
    return relative > 0.0 ? loudnessOf(relative) : kFloor;
}

PatchMeasurement PatchMeter::measure(const QJsonObject& patch, bool withFullChords)
{
    const int second = kRate;
    PatchMeasurement m;

    // The chord is held 2 s; one still swelling then (a slow attack) is held
    // on until it has risen, and its loudness is heard there.
    const int chordRelease = 2 * second / kBlock * kBlock;
    int swellRelease = 0;
    const QVector<float> swell = renderHeld(patch, {{0, 48, 100}, {0, 52, 100}, {0, 55, 100}}, chordRelease, second,
                                            4 * second - chordRelease, &swellRelease);
    const QVector<float> chord = swellRelease == chordRelease
                                     ? swell
                                     : render(patch, held({48, 52, 55}, 0, 0, 2 * second), 4 * second);
    const QVector<float> note = render(patch, held({60}, 0, 0, second), 2 * second);
    const QVector<float> steal = render(
        patch, held({48, 55, 60, 64, 67, 71, 72, 76, 79, 83, 84, 88}, 0, int(0.08 * second), second), 3 * second);

    m.peakChord = samplePeak(chord, &m.finite);
    m.peakNote = samplePeak(note, &m.finite);
    m.peakSteal = samplePeak(steal, &m.finite);
    if (withFullChords)
        measureFullChords(patch, &m);
    if (!m.finite)
        return m;
    m.peakChord = std::max(m.peakChord, samplePeak(swell, &m.finite));
    m.loudness = integratedLoudness(swell);
    m.noteLoudness = integratedLoudness(note);

    const int frames = chord.size() / 2;
    double mean[2] = {0.0, 0.0};
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            mean[c] += chord[2 * i + c];
    m.dc = toDb(std::max(std::abs(mean[0]), std::abs(mean[1])) / frames);

    // Steps of the held chord against the RMS of the 20 ms before them, past
    // its first 100 ms (the onset may be hard): a cutoff or level that jumps
    // stands out, a steady waveform's own edges do not.
    const int heldEnd = 2 * second;
    const int window = kRate / 50;
    for (int c = 0; c < 2; ++c) {
        double sum = 0.0;
        for (int i = 1; i < heldEnd; ++i) {
            const double x = chord[2 * i + c];
            sum += x * x;
            if (i > window)
                sum -= double(chord[2 * (i - window) + c]) * chord[2 * (i - window) + c];
            if (i + 1 < heldEnd && i >= second / 10) {
                const double before = std::sqrt(std::max(0.0, sum) / window);
                const double jump = std::abs(double(chord[2 * (i + 1) + c]) - x);
                if (before > 1e-4)
                    m.step = std::max(m.step, toDb(jump / before));
            }
        }
    }

    const std::vector<double> chordSpectrum = powerSpectrum(chord, int(0.1 * second), heldEnd);
    const std::vector<double> noteSpectrum = powerSpectrum(note, int(0.05 * second), second);
    m.centroid = centroidOf(chordSpectrum);

    appendEnvelope(chord, {0.0, 0.05, 0.15, 0.4, 0.9, 1.9, 2.1, 2.4, 2.9, 3.9}, &m.fingerprint);
    appendBands(chordSpectrum, &m.fingerprint);
    appendBands(noteSpectrum, &m.fingerprint);
    appendEnvelope(steal, {0.0, 0.3, 0.6, 0.9, 1.2, 1.8, 2.4}, &m.fingerprint);
    m.fingerprint.append(std::max(kShapeFloor, m.noteLoudness - m.loudness));
    return m;
}

const QVector<PatchChord>& PatchMeter::fullChords()
{
    // Picked from three dozen candidates (twelve voicings, each struck and
    // rolled over 30 and 100 ms) as the few that find nearly every patch's
    // loudest: within 1 dB of the loudest candidate.
    static const QVector<PatchChord> chords = {
        {"C2-C3 cluster", {36, 38, 40, 41, 43, 45, 47, 48}, 0},
        {"open C2 voicing, rolled", {36, 43, 48, 52, 55, 60, 64, 67}, 100},
        {"C3-D5 ninth chord", {48, 52, 55, 59, 62, 67, 71, 74}, 0},
        {"C3-D5 ninth chord, rolled", {48, 52, 55, 59, 62, 67, 71, 74}, 30},
        {"octaves and fifths from C2", {36, 43, 48, 55, 60, 67, 72, 79}, 0},
        {"C5-C6 cluster", {72, 74, 76, 77, 79, 81, 83, 84}, 0},
    };
    return chords;
}

void PatchMeter::measureFullChords(const QJsonObject& patch, PatchMeasurement* m)
{
    for (const PatchChord& full : fullChords()) {
        const double soft = chordPeak(patch, full, 100, &m->finite);
        if (soft > m->peakFull) {
            m->peakFull = soft;
            m->loudestFull = full.name;
        }
        m->peakFullHard = std::max(m->peakFullHard, chordPeak(patch, full, 127, &m->finite));
    }
}

double PatchMeter::chordPeak(const QJsonObject& patch, const PatchChord& chord, int velocity, bool* finite)
{
    QVector<Event> ons;
    const int n = chord.notes.size();
    for (int i = 0; i < n; ++i) {
        const int on = n > 1 ? int(std::lround(double(chord.rollMs) * kRate / 1000.0 * i / (n - 1))) : 0;
        ons.append({on, chord.notes[i], velocity});
    }
    bool ok = true;
    const double peak =
        samplePeak(renderHeld(patch, ons, 0, int(kFullSettle * kRate), int(kFullTail * kRate)), &ok);
    if (finite)
        *finite = *finite && ok;
    return peak;
}

double PatchMeasurement::distanceTo(const PatchMeasurement& other) const
{
    double largest = 0.0;
    for (int i = 0; i < std::min(fingerprint.size(), other.fingerprint.size()); ++i)
        largest = std::max(largest, std::abs(fingerprint[i] - other.fingerprint[i]));
    return largest;
}

QJsonObject PatchMeasurement::toJson() const
{
    QJsonArray shape;
    for (double v : fingerprint)
        shape.append(std::round(v * 100.0) / 100.0);
    auto r = [](double v) { return std::round(v * 100.0) / 100.0; };
    return {{"loudness", r(loudness)}, {"noteLoudness", r(noteLoudness)}, {"peakChord", r(peakChord)},
            {"peakNote", r(peakNote)},  {"peakSteal", r(peakSteal)},       {"peakFull", r(peakFull)},
            {"peakFullHard", r(peakFullHard)}, {"loudestFull", loudestFull},   {"dc", r(dc)},
            {"step", r(step)},          {"centroid", r(centroid)},         {"finite", finite},
            {"fingerprint", shape}};
}

PatchFamily PatchMeter::familyOf(const QString& name, const QStringList& tags)
{
    if (tags.contains("drum"))
        return PatchFamily::Drum;
    if (tags.contains("arp"))
        return PatchFamily::Short;
    for (const char* word : {"Pluck", "Stab", "Chord", "Bells", "Chime"}) {
        if (name.endsWith(word))
            return PatchFamily::Short;
    }
    return PatchFamily::Sustained;
}

double PatchMeter::targetLoudness(PatchFamily family)
{
    switch (family) {
    case PatchFamily::Sustained:
        return -18.0;
    case PatchFamily::Short:
        return -22.0;
    case PatchFamily::Drum:
        return -23.0;
    }
    return -18.0;
}

bool PatchMeter::asksForHardEdge(const QString& name, const QStringList& tags)
{
    for (const char* tag : {"drum", "distortion", "lo-fi", "arp"}) {
        if (tags.contains(tag))
            return true;
    }
    for (const char* word : {"Hard", "Clav", "Glitch", "Gated", "Crushed"}) {
        if (name.startsWith(word))
            return true;
    }
    return false;
}
