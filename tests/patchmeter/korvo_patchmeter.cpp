// Renders patches of bank files offline and prints what PatchMeter measures,
// one JSON object per patch in a JSON array; scripts/make-presets levels and
// checks the factory library with it.
// Usage: korvo_patchmeter [--part K/N] [--search CHORDS.json] BANK.json...
// With --part only every N-th patch from the K-th (0-based) is measured, so
// that N processes share the work. With --search each patch plays each
// chord of the file ([{"name", "notes", "roll"}]) at velocity 100, briefly
// held and heard, and only those peaks are printed ("peaks": one a chord):
// a wide search that the full measure then confirms on the loudest.

#include "PatchMeter.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int part = 0, parts = 1;
    if (args.size() >= 2 && args[0] == "--part") {
        const QStringList kn = args[1].split('/');
        part = kn.value(0).toInt();
        parts = std::max(1, kn.value(1).toInt());
        args = args.mid(2);
    }
    QVector<PatchChord> search;
    if (args.size() >= 2 && args[0] == "--search") {
        QFile file(args[1]);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(args[1]));
            return 1;
        }
        search = PatchMeter::voicingsOf({{"voicings", QJsonDocument::fromJson(file.readAll()).array()}});
        args = args.mid(2);
    }
    if (args.isEmpty() || part < 0 || part >= parts) {
        std::fprintf(stderr, "usage: korvo_patchmeter [--part K/N] [--search CHORDS.json] BANK.json...\n");
        return 2;
    }
    QJsonArray results;
    int index = 0;
    for (const QString& path : args) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 1;
        }
        const QJsonArray patches = QJsonDocument::fromJson(file.readAll()).array();
        for (int i = 0; i < patches.size(); ++i, ++index) {
            if (index % parts != part)
                continue;
            const QJsonObject patch = patches[i].toObject();
            QJsonObject result;
            if (search.isEmpty()) {
                result = PatchMeter::measure(patch).toJson();
            } else {
                // Held half a second past the attack, heard half a second after.
                QJsonArray peaks;
                bool finite = true;
                for (const PatchChord& chord : search)
                    peaks.append(std::round(PatchMeter::chordPeak(patch, chord, 100, &finite, 0.5, 0.5) * 100.0) / 100.0);
                result.insert("peaks", peaks);
                result.insert("finite", finite);
            }
            result.insert("bank", path);
            result.insert("index", i);
            result.insert("name", patch.value("name"));
            results.append(result);
        }
    }
    std::fputs(QJsonDocument(results).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    return 0;
}
