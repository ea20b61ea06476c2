#include "KorvoTest.h"
#include "OfflineAudioEngine.h"
#include "ZuAudioHost.h"
#include "ZuMetronome.h"

#include <cmath>

namespace {

// Plays what the synthesizer engine plays with the metronome: silence, then
// the click over the whole block while it is enabled.
class ClickRenderer : public ZuAudioObject
{
public:
    bool planar = false;

    void processInterleaved(float* output, const float*, int frames) override
    {
        ZuMetronome* metronome = m_host->metronome();
        if (!metronome->enabled())
            return;
        if (!planar) {
            metronome->processInterleaved(output, nullptr, frames);
            return;
        }
        float left[1024] = {};
        float right[1024] = {};
        metronome->processPlanar(left, right, nullptr, nullptr, frames);
        for (int i = 0; i < frames; ++i) {
            output[2 * i] += left[i];
            output[2 * i + 1] += right[i];
        }
    }
};

struct Click
{
    int start = 0;
    int length = 0;
    double frequency = 0.0;
    float peak = 0.0f;
    bool stereoEqual = true;
};

// Splits the left channel into runs of sound and measures each.
QList<Click> findClicks(const QVector<float>& out, int rate)
{
    QList<Click> clicks;
    const int frames = out.size() / 2;
    int i = 0;
    while (i < frames) {
        if (out[2 * i] == 0.0f) {
            ++i;
            continue;
        }
        Click c;
        c.start = i;
        int crossings = 0;
        int end = i;
        int silent = 0;
        // A run ends after 8 silent frames (a sine passes zero only briefly).
        while (end < frames && silent < 8) {
            const float s = out[2 * end];
            silent = s == 0.0f ? silent + 1 : 0;
            c.peak = std::max(c.peak, std::abs(s));
            if (out[2 * end + 1] != s)
                c.stereoEqual = false;
            if (end > c.start && (out[2 * (end - 1)] < 0.0f) != (s < 0.0f))
                ++crossings;
            ++end;
        }
        c.length = end - silent - c.start;
        c.frequency = crossings / 2.0 / (double(c.length) / rate);
        clicks.append(c);
        i = end;
    }
    return clicks;
}

} // namespace

class TestZuMetronome : public QObject
{
    Q_OBJECT

private slots:
    void clicksOnTheBeats_data()
    {
        QTest::addColumn<bool>("planar");
        QTest::newRow("interleaved") << false;
        QTest::newRow("planar") << true;
    }

    void clicksOnTheBeats()
    {
        QFETCH(bool, planar);
        OfflineAudio audio;
        ClickRenderer renderer;
        renderer.planar = planar;
        audio.manager->setNext(&renderer);
        audio.host()->metronome()->setEnabled(true);

        const QList<Click> clicks = findClicks(audio.render(360 * 256, 256), 44100);
        QCOMPARE(clicks.size(), 4);
        // Each beat is heard from the first frame of the block it begins in.
        const int starts[] = {87 * 256, 173 * 256, 259 * 256, 345 * 256};
        const double pitches[] = {600.0, 600.0, 600.0, 1600.0};
        for (int k = 0; k < 4; ++k) {
            const Click& c = clicks[k];
            QCOMPARE(c.start, starts[k]);
            QVERIFY2(std::abs(c.length - 2205) <= 1, qPrintable(QString::number(c.length)));
            QVERIFY2(std::abs(c.frequency - pitches[k]) < pitches[k] * 0.03,
                     qPrintable(QString::number(c.frequency)));
            QVERIFY(c.peak > 0.49f && c.peak <= 0.5f);
            QVERIFY(c.stereoEqual);
        }
    }

    void enablingMidBeatWaitsForTheNextBeat()
    {
        OfflineAudio audio;
        ClickRenderer renderer;
        audio.manager->setNext(&renderer);
        audio.render(200 * 256, 256); // into beat 2
        QCOMPARE(audio.host()->currentBeat(), 2);
        audio.host()->metronome()->setEnabled(true);

        const QList<Click> clicks = findClicks(audio.render(100 * 256, 256), 44100);
        QCOMPARE(clicks.size(), 1);
        QCOMPARE(clicks[0].start, (259 - 200) * 256);
    }

    void playRestartHitsTheHighClick()
    {
        OfflineAudio audio;
        ClickRenderer renderer;
        audio.manager->setNext(&renderer);
        audio.render(200 * 256, 256);
        audio.host()->metronome()->setEnabled(true);
        audio.host()->setPlaying(true);
        const QList<Click> clicks = findClicks(audio.render(20 * 256, 256), 44100);
        QCOMPARE(clicks.size(), 1);
        QCOMPARE(clicks[0].start, 0);
        QVERIFY(std::abs(clicks[0].frequency - 1600.0) < 50.0);
    }

    // A later audio manager must not steal the click of an earlier one.
    void followsItsOwnHost()
    {
        OfflineAudio first;
        ClickRenderer renderer;
        first.manager->setNext(&renderer);
        first.host()->metronome()->setEnabled(true);
        OfflineAudio latest;
        QCOMPARE(ZuAudioManager::instance(), latest.manager.get());
        QCOMPARE(findClicks(first.render(100 * 256, 256), 44100).size(), 1);
    }

    void disabledOrHostlessIsSilent()
    {
        ZuMetronome metronome;
        metronome.setSampleRate(44100);
        metronome.setEnabled(true);
        float buffer[512] = {};
        metronome.processInterleaved(buffer, nullptr, 256);
        QVERIFY(std::all_of(std::begin(buffer), std::end(buffer), [](float s) { return s == 0.0f; }));
    }
};

KORVO_TEST_MAIN(TestZuMetronome)
#include "tst_zumetronome.moc"
