#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>

// What a listener hears of one patch, rendered offline at 44100 Hz three ways:
// a C3-E3-G3 chord at velocity 100 held 2 s and released, a single C4 held
// 1 s, and twelve notes 80 ms apart, each held 1 s, so that voices are
// stolen. Levels are in dB (dBFS, LUFS or dB relative as named).
struct PatchMeasurement
{
    double loudness = -100.0;   // the chord's integrated loudness (ITU-R BS.1770, gated), LUFS
    double noteLoudness = -100.0; // the same for the single C4
    double peakChord = -100.0;  // sample peaks, dBFS
    double peakNote = -100.0;
    double peakSteal = -100.0;
    double dc = -100.0;         // the larger channel mean of the chord, dBFS
    double step = -100.0;       // largest sample step of the held chord over the RMS just before it, dB
    double centroid = 0.0;      // spectral centroid of the held chord, Hz
    bool finite = true;         // no NaN or infinity in any render
    // Envelope and spectrum shapes in dB, level-independent: two patches whose
    // fingerprints are within 1 dB everywhere sound alike.
    QVector<double> fingerprint;

    double peak() const { return std::max(peakChord, std::max(peakNote, peakSteal)); }
    // Largest fingerprint difference in dB.
    double distanceTo(const PatchMeasurement& other) const;
    QJsonObject toJson() const;
};

// The families the library levels to: held sounds at -18 LUFS, short ones
// (plucks, stabs, arps, bells, drums) a few dB below.
enum class PatchFamily { Sustained, Short, Drum };

class PatchMeter
{
public:
    static constexpr int kRate = 44100;

    // Renders the patch (a patch JSON object) and measures it.
    static PatchMeasurement measure(const QJsonObject& patch);

    // Integrated loudness of interleaved stereo, LUFS (-100 when silent).
    static double integratedLoudness(const QVector<float>& stereo, int rate = kRate);

    static PatchFamily familyOf(const QString& name, const QStringList& tags);
    static double targetLoudness(PatchFamily family);
    // Whether the name or tags ask for a hard edge (drums, arpeggios whose
    // every note starts anew, glitches, gates, distortion), which the click
    // rule leaves alone.
    static bool asksForHardEdge(const QString& name, const QStringList& tags);
};
