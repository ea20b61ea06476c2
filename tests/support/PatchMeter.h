#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>

#include <algorithm>

// What a listener hears of one patch, rendered offline at 44100 Hz: a
// C3-E3-G3 chord at velocity 100 held 2 s and released, a single C4 held
// 1 s, a C7 held 1 s, twelve notes 80 ms
// apart, each held 1 s, so that voices are stolen, C4 struck again and
// again in eighths and sixteenths at 180 BPM, and the chords of
// fullChords() with all eight voices at velocity 100 and 127. Levels are in
// dB (dBFS, LUFS or dB relative as named); peaks are true peaks.
struct PatchMeasurement
{
    // The chord's integrated loudness (ITU-R BS.1770, gated), LUFS; a chord
    // still swelling at 2 s is held until it has risen.
    double loudness = -100.0;
    double noteLoudness = -100.0; // the same for the single C4
    double peakChord = -100.0;  // true peaks (4 times oversampled), dBFS
    double peakNote = -100.0;
    double peakSteal = -100.0;
    double peakRepeat = -100.0;     // the repeated C4 at velocity 100
    double peakRepeatHard = -100.0; // the same at velocity 127
    double peakFull = -100.0;     // the loudest of the eight-voice chords at velocity 100
    double peakFullHard = -100.0; // the same at velocity 127
    QString loudestFull;          // which chord that was at velocity 100
    // Every chord's peaks: {"name", "notes", "roll", "peak", "peakHard"}.
    QJsonArray fullPeaks;
    double dc = -100.0;         // the larger channel mean of the chord, dBFS
    double dcNote = -100.0;     // the same of the C4
    double dcHigh = -100.0;     // the same of the C7
    double step = -100.0;       // largest sample step of the held chord over the RMS just before it, dB
    double centroid = 0.0;      // spectral centroid of the held chord, Hz
    bool finite = true;         // no NaN or infinity in any render
    // Envelope and spectrum shapes in dB, level-independent: two patches whose
    // fingerprints are within 1 dB everywhere sound alike.
    QVector<double> fingerprint;

    // The loudest peak at velocity 100.
    double peak() const { return std::max({peakChord, peakNote, peakSteal, peakRepeat, peakFull}); }
    // Largest fingerprint difference in dB.
    double distanceTo(const PatchMeasurement& other) const;
    QJsonObject toJson() const;
};

// The families the library levels to: held sounds at -18 LUFS, short ones
// (plucks, stabs, arps, bells, drums) a few dB below.
enum class PatchFamily { Sustained, Short, Drum };

// A chord for the synthesizer's full polyphony: up to eight notes struck
// together (rollMs 0) or rolled upwards, the last `rollMs` after the first.
struct PatchChord
{
    QString name;
    QVector<int> notes;
    int rollMs = 0;
};

class PatchMeter
{
public:
    static constexpr int kRate = 44100;

    // Renders the patch (a patch JSON object) and measures it; without
    // `withFullChords` the peaks of fullChords() stay unmeasured (-100), and
    // without `withRepeats` those of the repeated notes.
    static PatchMeasurement measure(const QJsonObject& patch, bool withFullChords = true,
                                    bool withRepeats = true);
    // The peaks of C4 repeated in eighths and sixteenths at 180 BPM, at
    // velocity 100 and 127, into `m`.
    static void measureRepeats(const QJsonObject& patch, PatchMeasurement* m);
    // The peaks of the chords at velocity 100 and 127 into `m`: by default
    // fullChords() and the patch object's own "voicings" (the loudest the
    // generator's wide search found for it).
    static void measureFullChords(const QJsonObject& patch, PatchMeasurement* m);
    static void measureFullChords(const QJsonObject& patch, const QVector<PatchChord>& chords,
                                  PatchMeasurement* m);
    // A patch object's "voicings": [{"name", "notes": [...], "roll": ms}].
    static QVector<PatchChord> voicingsOf(const QJsonObject& patch);
    static QJsonObject toJson(const PatchChord& chord);
    // A short digest of a patch object's parameter values (the same in
    // scripts/make-presets): which sound a stored measurement was made of.
    static QString soundDigest(const QJsonObject& patch);

    // The chords that find a patch's loudest peaks when every voice plays:
    // dense and wide, struck and rolled, from C2 to C6.
    static const QVector<PatchChord>& fullChords();
    // The true peak (dBFS) of the chord at a velocity, held until it has
    // risen and `settle` seconds on, then released and heard `tail` seconds;
    // `finite` turns false on a NaN or infinity.
    static double chordPeak(const QJsonObject& patch, const PatchChord& chord, int velocity,
                            bool* finite = nullptr, double settle = 2.0, double tail = 1.5);

    // The true peak of interleaved stereo, dBFS: the largest magnitude
    // between the samples too, read 4 times oversampled as loudness meters
    // do; `finite` turns false on a NaN or infinity.
    static double truePeak(const QVector<float>& stereo, bool* finite = nullptr);
    // The interpolator's taps: points a quarter, a half and three quarters
    // of the way from sample n to n + 1, from samples n - kTruePeakBefore
    // on.
    static constexpr int kTruePeakTaps = 12;
    static constexpr int kTruePeakBefore = 5;
    using Taps = std::array<std::array<double, kTruePeakTaps>, 3>;
    static const Taps& truePeakTaps();

    // Integrated loudness of interleaved stereo, LUFS (-100 when silent).
    static double integratedLoudness(const QVector<float>& stereo, int rate = kRate);

    static PatchFamily familyOf(const QString& name, const QStringList& tags);
    static double targetLoudness(PatchFamily family);
    // Whether the name or tags ask for a hard edge (drums, arpeggios whose
    // every note starts anew, glitches, gates, distortion), which the click
    // rule leaves alone.
    static bool asksForHardEdge(const QString& name, const QStringList& tags);
};
