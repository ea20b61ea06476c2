#include "PatchMeter.h"

#include "AudioMeasures.h"

#include "KorvoSynthEngine.h"
#include "KorvoSynthEngineVoice.h"
#include "OfflineAudioEngine.h"
#include "ZuEnvelopeExponential.h"
#include "ZuPatch.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include <cmath>
#include <cstdio>
#include <complex>
#include <memory>

namespace {

constexpr int kBlock = 256;
// The full chords are held until their envelopes have risen and a while
// after (at most kFullLongest seconds in all): see chordPeak().
constexpr double kFullLongest = 16.0;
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

// The larger channel mean of interleaved stereo, dBFS.
double dcOf(const QVector<float>& stereo)
{
    const int frames = stereo.size() / 2;
    double mean[2] = {0.0, 0.0};
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            mean[c] += stereo[2 * i + c];
    return frames > 0 ? toDb(std::max(std::abs(mean[0]), std::abs(mean[1])) / frames) : kFloor;
}

// C4 struck `count` times, `step` frames apart, each held half its step.
QVector<Event> repeated(int step, int count, int velocity)
{
    QVector<Event> events;
    for (int i = 0; i < count; ++i) {
        events.append({i * step, 60, velocity});
        events.append({i * step + step / 2, 60, 0});
    }
    return events;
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

// A point's taps reach at most this far: the largest sum of tap
// magnitudes over the three points.
double reachOf(const PatchMeter::Taps& taps)
{
    double reach = 0.0;
    for (const auto& point : taps) {
        double magnitude = 0.0;
        for (double tap : point)
            magnitude += std::abs(tap);
        reach = std::max(reach, magnitude);
    }
    return reach;
}

// The largest magnitude of every run of `width` values from each index on,
// for the first `count` indices (van Herk's blocks: a prefix and a suffix
// maximum a block, two lookups a run).
std::vector<double> runMaxima(const std::vector<double>& magnitude, int width, int count)
{
    const int size = int(magnitude.size());
    std::vector<double> fromStart(magnitude.size()), toEnd(magnitude.size());
    for (int i = 0; i < size; ++i)
        fromStart[size_t(i)] = i % width == 0 ? magnitude[size_t(i)] : std::max(fromStart[size_t(i - 1)], magnitude[size_t(i)]);
    for (int i = size - 1; i >= 0; --i)
        toEnd[size_t(i)] = (i + 1) % width == 0 || i == size - 1 ? magnitude[size_t(i)]
                                                                  : std::max(toEnd[size_t(i + 1)], magnitude[size_t(i)]);
    std::vector<double> maxima(size_t(std::max(0, count)));
    for (int n = 0; n < count; ++n)
        maxima[size_t(n)] = std::max(toEnd[size_t(n)], fromStart[size_t(n + width - 1)]);
    return maxima;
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

const PatchMeter::Taps& PatchMeter::truePeakTaps()
{
    // The points a quarter, a half and three quarters of the way between
    // two samples, each through a windowed sinc (Blackman window over +-6
    // samples) whose taps sum to 1.
    static const Taps taps = [] {
        Taps t;
        for (int p = 0; p < 3; ++p) {
            double sum = 0.0;
            for (int j = 0; j < kTruePeakTaps; ++j) {
                const double x = (j - kTruePeakBefore) - (p + 1) / 4.0;
                const double sinc = std::sin(M_PI * x) / (M_PI * x);
                const double window = 0.42 + 0.5 * std::cos(M_PI * x / 6.0) + 0.08 * std::cos(2.0 * M_PI * x / 6.0);
                t[p][j] = sinc * window;
                sum += t[p][j];
            }
            for (double& tap : t[p])
                tap /= sum;
        }
        return t;
    }();
    return taps;
}

double PatchMeter::truePeak(const QVector<float>& stereo, bool* finite)
{
    const Taps& taps = truePeakTaps();
    static const double reach = reachOf(taps);
    const int frames = stereo.size() / 2;
    double peak = 0.0;
    for (float s : stereo) {
        if (!std::isfinite(s)) {
            if (finite)
                *finite = false;
        } else {
            peak = std::max(peak, double(std::abs(s)));
        }
    }
    // A point between samples stands at most `reach` times the largest
    // sample its taps read: a window that could not pass the peak so far
    // is passed over, so only a few are computed and the peak is still
    // exactly the one every point gives (the margin covers rounding). Past
    // its ends the render holds its first and last samples: a render cut
    // off in full sound does not ring at its edge.
    constexpr int kAfter = kTruePeakTaps - kTruePeakBefore;
    const double bound = reach * (1.0 + 1e-9);
    std::vector<double> x(size_t(frames + kTruePeakTaps - 1)), magnitude(x.size());
    for (int c = 0; c < 2 && frames > 0; ++c) {
        for (int i = -kTruePeakBefore; i < frames + kAfter - 1; ++i) {
            const float s = stereo[2 * std::clamp(i, 0, frames - 1) + c];
            x[size_t(i + kTruePeakBefore)] = std::isfinite(s) ? double(s) : 0.0;
            magnitude[size_t(i + kTruePeakBefore)] = std::abs(x[size_t(i + kTruePeakBefore)]);
        }
        const std::vector<double> largest = runMaxima(magnitude, kTruePeakTaps, frames);
        for (int n = 0; n < frames; ++n) {
            if (largest[size_t(n)] * bound <= peak)
                continue;
            const double* window = &x[size_t(n)]; // samples n - kBefore .. n + kAfter - 1
            double y0 = 0.0, y1 = 0.0, y2 = 0.0; // three sums side by side
            for (int j = 0; j < kTruePeakTaps; ++j) {
                y0 += taps[0][j] * window[j];
                y1 += taps[1][j] * window[j];
                y2 += taps[2][j] * window[j];
            }
            peak = std::max({peak, std::abs(y0), std::abs(y1), std::abs(y2)});
        }
    }
    return toDb(peak);
}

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

void PatchMeter::measureRepeats(const QJsonObject& patch, PatchMeasurement* m)
{
    // Eighths and sixteenths at 180 BPM for a second and a half.
    for (int division : {2, 4}) {
        const int step = int(std::lround(60.0 / 180.0 / division * kRate));
        const int count = int(1.5 * kRate) / step;
        m->peakRepeat = std::max(
            m->peakRepeat, PatchMeter::truePeak(render(patch, repeated(step, count, 100), count * step + kRate / 4), &m->finite));
        m->peakRepeatHard = std::max(
            m->peakRepeatHard,
            PatchMeter::truePeak(render(patch, repeated(step, count, 127), count * step + kRate / 4), &m->finite));
    }
}

PatchMeasurement PatchMeter::measure(const QJsonObject& patch, bool withFullChords, bool withRepeats)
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
    const QVector<float> high = render(patch, held({96}, 0, 0, second), second + second / 4);
    const QVector<float> steal = render(
        patch, held({48, 55, 60, 64, 67, 71, 72, 76, 79, 83, 84, 88}, 0, int(0.08 * second), second), 3 * second);

    m.peakChord = PatchMeter::truePeak(chord, &m.finite);
    m.peakNote = std::max(PatchMeter::truePeak(note, &m.finite), PatchMeter::truePeak(high, &m.finite));
    m.peakSteal = PatchMeter::truePeak(steal, &m.finite);
    if (withRepeats)
        measureRepeats(patch, &m);
    if (withFullChords)
        measureFullChords(patch, &m);
    if (!m.finite)
        return m;
    m.peakChord = std::max(m.peakChord, PatchMeter::truePeak(swell, &m.finite));
    m.loudness = integratedLoudness(swell);
    m.noteLoudness = integratedLoudness(note);

    m.dc = dcOf(chord);
    m.dcNote = dcOf(note);
    m.dcHigh = dcOf(high);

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
    measureFullChords(patch, fullChords() + voicingsOf(patch), m);
}

void PatchMeter::measureFullChords(const QJsonObject& patch, const QVector<PatchChord>& chords,
                                   PatchMeasurement* m)
{
    for (const PatchChord& full : chords) {
        const double soft = chordPeak(patch, full, 100, &m->finite);
        const double hard = chordPeak(patch, full, 127, &m->finite);
        if (soft > m->peakFull) {
            m->peakFull = soft;
            m->loudestFull = full.name;
        }
        m->peakFullHard = std::max(m->peakFullHard, hard);
        QJsonObject row = toJson(full);
        row.insert("peak", std::round(soft * 100.0) / 100.0);
        row.insert("peakHard", std::round(hard * 100.0) / 100.0);
        m->fullPeaks.append(row);
    }
}

QVector<PatchChord> PatchMeter::voicingsOf(const QJsonObject& patch)
{
    QVector<PatchChord> chords;
    for (const QJsonValue& value : patch.value("voicings").toArray()) {
        const QJsonObject v = value.toObject();
        PatchChord chord{v.value("name").toString(), {}, v.value("roll").toInt()};
        for (const QJsonValue& note : v.value("notes").toArray())
            chord.notes.append(note.toInt());
        if (!chord.notes.isEmpty())
            chords.append(chord);
    }
    return chords;
}

QJsonObject PatchMeter::toJson(const PatchChord& chord)
{
    QJsonArray notes;
    for (int note : chord.notes)
        notes.append(note);
    return {{"name", chord.name}, {"notes", notes}, {"roll", chord.rollMs}};
}

QString PatchMeter::soundDigest(const QJsonObject& patch)
{
    const QJsonObject parameters = patch.value("parameters").toObject();
    QList<int> ids;
    for (const QString& key : parameters.keys())
        ids << key.toInt();
    std::sort(ids.begin(), ids.end());
    QByteArray text;
    for (int id : ids) {
        char item[48];
        std::snprintf(item, sizeof item, "%d=%.9g;", id, parameters.value(QString::number(id)).toDouble());
        text += item;
    }
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex().left(16));
}

double PatchMeter::chordPeak(const QJsonObject& patch, const PatchChord& chord, int velocity, bool* finite,
                             double settle, double tail)
{
    QVector<Event> ons;
    const int n = chord.notes.size();
    for (int i = 0; i < n; ++i) {
        const int on = n > 1 ? int(std::lround(double(chord.rollMs) * kRate / 1000.0 * i / (n - 1))) : 0;
        ons.append({on, chord.notes[i], velocity});
    }
    bool ok = true;
    const double peak =
        PatchMeter::truePeak(renderHeld(patch, ons, 0, int(settle * kRate), int(tail * kRate)), &ok);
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
            {"peakRepeat", r(peakRepeat)}, {"peakRepeatHard", r(peakRepeatHard)}, {"fullPeaks", fullPeaks},
            {"peakFullHard", r(peakFullHard)}, {"loudestFull", loudestFull},   {"dc", r(dc)}, {"dcNote", r(dcNote)}, {"dcHigh", r(dcHigh)},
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
