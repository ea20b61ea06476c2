#include "KorvoTest.h"
#include "TestInstrument.h"
#include "ZuAudioHost.h"
#include "ZuMusic.h"

#include <QSignalSpy>

#include <vector>

namespace {

// Runs a small note script against the instrument, all immediate:
// "on N", "off N", "silence V" (end a voice's release), "voices N", "mode M".
void run(TestInstrument& instrument, const QString& script)
{
    for (const QString& step : script.split(';', Qt::SkipEmptyParts)) {
        const QStringList words = step.trimmed().split(' ');
        const int arg = words.value(1).toInt();
        if (words[0] == "on")
            instrument.noteOnAt(arg, 100, 0, false);
        else if (words[0] == "off")
            instrument.noteOffAt(-1, arg, 0, false);
        else if (words[0] == "silence")
            instrument.testVoice(arg)->silence();
        else if (words[0] == "voices")
            instrument.setVoices(arg);
        else if (words[0] == "mode")
            instrument.setMode(arg);
    }
}

// "v:note" for every voice whose key is held, in voice order.
QString heldVoices(const TestInstrument& instrument)
{
    QStringList parts;
    for (int v = 0; v < ZuAudioInstrument::kMaxVoices; ++v)
        if (instrument.testVoice(v)->isActive(true))
            parts << QStringLiteral("%1:%2").arg(v).arg(instrument.testVoice(v)->note());
    return parts.join(' ');
}

// One block; returns the left channel.
std::vector<float> render(ZuAudioInstrument& instrument, int frames)
{
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    instrument.processInterleaved(out.data(), nullptr, frames);
    std::vector<float> left(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        left[size_t(i)] = out[size_t(2 * i)];
    return left;
}

int firstNonZero(const std::vector<float>& samples)
{
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0.0f)
            return int(i);
    return -1;
}

} // namespace

class TestZuAudioInstrument : public QObject
{
    Q_OBJECT

private slots:
    void polyVoiceAllocation_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("held");
        QTest::addColumn<int>("current");

        QTest::newRow("eight notes fill voices 1..7 then 0")
            << "on 60;on 61;on 62;on 63;on 64;on 65;on 66;on 67"
            << "0:67 1:60 2:61 3:62 4:63 5:64 6:65 7:66" << 0;
        QTest::newRow("ninth note steals the next voice in turn")
            << "on 60;on 61;on 62;on 63;on 64;on 65;on 66;on 67;on 68"
            << "0:67 1:68 2:61 3:62 4:63 5:64 6:65 7:66" << 1;
        QTest::newRow("a releasing voice goes before a held one")
            << "on 60;on 61;on 62;on 63;on 64;on 65;on 66;on 67;off 63;on 70"
            << "0:67 1:60 2:61 3:62 4:70 5:64 6:65 7:66" << 4;
        QTest::newRow("a silent voice goes before a releasing one")
            << "on 60;on 61;on 62;on 63;on 64;on 65;on 66;on 67;off 61;off 64;silence 5;on 70"
            << "0:67 1:60 3:62 4:63 5:70 6:65 7:66" << 5;
        QTest::newRow("a repeated note takes its own ringing voice before a silent one")
            << "on 60;off 60;on 60" << "1:60" << 1;
        QTest::newRow("a repeated note passes the other ringing voices")
            << "on 60;on 61;off 60;off 61;on 62;on 60" << "1:60 3:62" << 1;
        QTest::newRow("a repeated note goes before a steal")
            << "on 60;on 61;on 62;on 63;on 64;on 65;on 66;on 67;off 62;off 65;on 65"
            << "0:67 1:60 2:61 4:63 5:64 6:65 7:66" << 6;
        QTest::newRow("a note held twice takes a second voice") << "on 60;on 60" << "1:60 2:60" << 2;
        QTest::newRow("three voices steal among themselves")
            << "voices 3;on 60;on 61;on 62;on 63" << "0:62 1:63 2:61" << 1;
        QTest::newRow("one voice") << "voices 1;on 60;on 61" << "0:61" << 0;
        QTest::newRow("no voices clamps to one") << "voices 0;on 60;on 61" << "0:61" << 0;
    }

    void polyVoiceAllocation()
    {
        QFETCH(QString, script);
        QFETCH(QString, held);
        QFETCH(int, current);
        TestInstrument instrument;
        run(instrument, script);
        QCOMPARE(heldVoices(instrument), held);
        QCOMPARE(instrument.currentVoice(), current);
    }

    void voiceCountIsClamped_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("stored");
        QTest::newRow("12") << 12 << 8;
        QTest::newRow("8") << 8 << 8;
        QTest::newRow("5") << 5 << 5;
        QTest::newRow("0") << 0 << 1;
        QTest::newRow("-3") << -3 << 1;
    }

    void voiceCountIsClamped()
    {
        QFETCH(int, value);
        QFETCH(int, stored);
        TestInstrument instrument;
        QSignalSpy changed(&instrument, &ZuAudioInstrument::voicesChanged);
        instrument.setVoices(value);
        QCOMPARE(instrument.voices(), stored);
        QCOMPARE(instrument.keyboard()->voiceCount(), stored);
        QCOMPARE(changed.count(), 1);
    }

    void monoHandsBackToHeldKey_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("deferred");
        QTest::newRow("mono, at once") << int(ZuAudioInstrument::Mono) << false;
        QTest::newRow("mono, queued") << int(ZuAudioInstrument::Mono) << true;
        QTest::newRow("unison, at once") << int(ZuAudioInstrument::Unison) << false;
        QTest::newRow("unison, queued") << int(ZuAudioInstrument::Unison) << true;
    }

    void monoHandsBackToHeldKey()
    {
        QFETCH(int, mode);
        QFETCH(bool, deferred);
        TestInstrument instrument;
        instrument.setVoices(2);
        instrument.setMode(mode);
        instrument.noteOnAt(60, 90, 0, false);
        instrument.noteOnAt(64, 110, 0, false);
        instrument.startLog();

        instrument.noteOffAt(-1, 64, 5, deferred);
        if (deferred)
            render(instrument, 16);
        // The release comes first, then the held key takes the voice back.
        QCOMPARE(instrument.log().first(), QString("off voice 0"));
        QCOMPARE(instrument.log().last(), mode == ZuAudioInstrument::Mono ? QString("on 60 voice 0")
                                                                          : QString("on 60 voice 1"));
        QCOMPARE(heldVoices(instrument), mode == ZuAudioInstrument::Mono ? QString("0:60")
                                                                         : QString("0:60 1:60"));
        QCOMPARE(instrument.testVoice(0)->lastVelocity(), 90);

        instrument.noteOffAt(-1, 60, 5, deferred);
        if (deferred)
            render(instrument, 16);
        QCOMPARE(heldVoices(instrument), QString());
    }

    void queuedHandBackOfAReleasedKeyIsDropped()
    {
        TestInstrument instrument;
        instrument.setMode(ZuAudioInstrument::Mono);
        instrument.noteOnAt(60, 90, 0, false);
        instrument.noteOnAt(64, 110, 0, false);
        // Both keys let go within one block: nothing may stay on.
        instrument.noteOffAt(-1, 64, 5, true);
        instrument.noteOffAt(-1, 60, 5, true);
        render(instrument, 16);
        QCOMPARE(heldVoices(instrument), QString());
    }

    void monoPortamentoOffLegatoKeepsEnvelope()
    {
        TestInstrument instrument;
        instrument.setMode(ZuAudioInstrument::Mono);
        instrument.noteOnAt(60, 100, 0, false);
        QCOMPARE(instrument.testVoice(0)->lastHeldNotes(), 1);
        instrument.noteOnAt(67, 100, 0, false);
        QCOMPARE(instrument.testVoice(0)->note(), 67);
        QCOMPARE(instrument.testVoice(0)->lastHeldNotes(), 2);
    }

    void sustainPedal_data()
    {
        QTest::addColumn<QList<int>>("pedal");
        QTest::addColumn<bool>("heldAfterOff");
        QTest::addColumn<int>("releases");

        // Pedal values sent after note-on and before note-off; then pedal 0.
        QTest::newRow("100 is up") << QList<int>{100} << false << 1;
        QTest::newRow("126 is up") << QList<int>{126} << false << 1;
        QTest::newRow("127 is down") << QList<int>{127} << true << 1;
        QTest::newRow("a second 127 does nothing") << QList<int>{127, 127} << true << 1;
        QTest::newRow("down then up before the release") << QList<int>{127, 0} << false << 1;
    }

    void sustainPedal()
    {
        QFETCH(QList<int>, pedal);
        QFETCH(bool, heldAfterOff);
        QFETCH(int, releases);

        TestInstrument instrument;
        QSignalSpy states(&instrument, &ZuAudioInstrument::voiceStateChanged);
        instrument.processMidiMessage(0x90, 60, 100, 0);
        for (int value : pedal)
            instrument.processMidiMessage(0xB0, 64, value, 0);
        instrument.processMidiMessage(0x80, 60, 0, 0);
        QCOMPARE(instrument.testVoice(1)->isActive(true), heldAfterOff);
        instrument.processMidiMessage(0xB0, 64, 0, 0);
        instrument.processMidiMessage(0xB0, 64, 0, 0);
        QVERIFY(!instrument.testVoice(1)->isActive(true));

        int released = 0;
        for (const auto& args : states)
            if (args.at(1).toInt() == 0)
                ++released;
        QCOMPARE(released, releases);
        QCOMPARE(states.first().at(0).toInt(), 1);
        QCOMPARE(states.first().at(1).toInt(), 1);
    }

    // A long pedalled passage: hundreds of releases of the same few keys,
    // some sent twice. The pedal holds the last key as it held the first.
    void pedalHoldsThroughLongPassage_data()
    {
        QTest::addColumn<bool>("mpe");
        QTest::addColumn<int>("offsPerRelease");
        QTest::newRow("300 releases") << false << 1;
        QTest::newRow("300 releases, each sent twice") << false << 2;
        QTest::newRow("300 releases over MPE channels") << true << 1;
    }

    void pedalHoldsThroughLongPassage()
    {
        QFETCH(bool, mpe);
        QFETCH(int, offsPerRelease);
        TestInstrument instrument;
        instrument.setMpeEnabled(mpe);
        instrument.processMidiMessage(0xB0, 64, 127, 0);
        const int notes[] = {60, 62, 64, 65, 67, 69, 71};
        int last = 0;
        for (int i = 0; i < 300; ++i) {
            last = notes[i % 7];
            const int channel = mpe ? 1 + i % 15 : 0;
            instrument.processMidiMessage(0x90 | channel, last, 100, 0);
            for (int k = 0; k < offsPerRelease; ++k)
                instrument.processMidiMessage(0x80 | channel, last, 0, 0);
        }
        bool lastHeld = false;
        for (int v = 0; v < ZuAudioInstrument::kMaxVoices; ++v) {
            const ZuAudioInstrumentVoice* voice = instrument.testVoice(v);
            lastHeld = lastHeld || (voice->isActive(true) && voice->note() == last);
        }
        QVERIFY2(lastHeld, "the pedal let the last released key go");
        instrument.processMidiMessage(0xB0, 64, 0, 0);
        QCOMPARE(heldVoices(instrument), QString());
    }

    // Bytes that are not MIDI data never start a note that nothing could
    // end again.
    void notesOutsideTheTableAreRefused_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("data1");
        QTest::addColumn<int>("data2");
        QTest::newRow("note 197") << 0x90 << 0xC5 << 0x40;
        QTest::newRow("velocity 200") << 0x90 << 60 << 200;
        QTest::newRow("negative note") << 0x90 << -1 << 100;
        QTest::newRow("status past a byte") << 0x190 << 60 << 100;
        QTest::newRow("not a status") << 0x10 << 60 << 100;
    }

    void notesOutsideTheTableAreRefused()
    {
        QFETCH(int, status);
        QFETCH(int, data1);
        QFETCH(int, data2);
        TestInstrument instrument;
        instrument.processMidiMessage(status, data1, data2, 0);
        instrument.noteOnAt(data1 == 60 ? 128 : data1, 100, 0, false);
        instrument.noteOnAt(-5, 100, 0, true);
        QCOMPARE(heldVoices(instrument), QString());
        QCOMPARE(instrument.heldNoteCount(), 0);
        // A patch change replays the held keys: still nothing.
        ZuPatch patch(nullptr, "p");
        instrument.setPatch(&patch);
        QCOMPARE(heldVoices(instrument), QString());
    }

    // A sequencer's panic: 123 releases (the pedal keeps what it holds), 120
    // silences at once, 121 puts the wheels and the pedal back.
    void channelModeMessages_data()
    {
        QTest::addColumn<bool>("mpe");
        QTest::addColumn<bool>("pedal");
        QTest::addColumn<int>("controller");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("held");     // keys held after the message
        QTest::addColumn<int>("sounding");     // voices still sounding
        QTest::addColumn<QString>("afterPedal"); // held after the pedal goes up

        QTest::newRow("123 releases") << false << false << 123 << 4 << "" << 3 << "";
        QTest::newRow("123 under the pedal") << false << true << 123 << 0 << "1:60 2:64 3:67" << 3 << "";
        QTest::newRow("120 silences") << false << false << 120 << 9 << "" << 0 << "";
        QTest::newRow("120 under the pedal") << false << true << 120 << 0 << "" << 0 << "";
        QTest::newRow("121 lifts the pedal") << false << true << 121 << 0 << "1:60 3:67" << 3 << "1:60 3:67";
        QTest::newRow("MPE 123 on the master") << true << false << 123 << 0 << "" << 3 << "";
        QTest::newRow("MPE 120 on the master") << true << false << 120 << 0 << "" << 0 << "";
        QTest::newRow("MPE 120 on one member") << true << false << 120 << 2 << "1:60 3:67" << 2 << "1:60 3:67";
        QTest::newRow("MPE 123 on one member") << true << false << 123 << 2 << "1:60 3:67" << 3 << "1:60 3:67";
    }

    void channelModeMessages()
    {
        QFETCH(bool, mpe);
        QFETCH(bool, pedal);
        QFETCH(int, controller);
        QFETCH(int, channel);
        QFETCH(QString, held);
        QFETCH(int, sounding);
        QFETCH(QString, afterPedal);

        TestInstrument instrument;
        instrument.setMpeEnabled(mpe);
        const int notes[] = {60, 64, 67};
        for (int i = 0; i < 3; ++i)
            instrument.processMidiMessage(0x90 | (mpe ? i + 1 : 0), notes[i], 100, 0);
        instrument.processMidiMessage(0xE0, 0, 0, 0);
        instrument.processMidiMessage(0xB0, 1, 127, 0);
        if (pedal) {
            instrument.processMidiMessage(0xB0, 64, 127, 0);
            instrument.processMidiMessage(0x80, 64, 0, 0); // held by the pedal
        }
        instrument.processMidiMessage(0xB0 | channel, controller, 0, 0);

        QCOMPARE(heldVoices(instrument), held);
        int ringing = 0;
        for (int v = 0; v < ZuAudioInstrument::kMaxVoices; ++v)
            ringing += instrument.testVoice(v)->isActive(false) ? 1 : 0;
        QCOMPARE(ringing, sounding);
        if (controller == 121) {
            QCOMPARE(instrument.pitchBend(), 0.0f);
            QCOMPARE(instrument.modWheel(), 0.0f);
            QVERIFY(!instrument.sustainDown());
        }
        instrument.processMidiMessage(0xB0, 64, 0, 0);
        QCOMPARE(heldVoices(instrument), afterPedal);
        // Nothing is left for a later note-off or patch change to bring back.
        if (afterPedal.isEmpty()) {
            QCOMPARE(instrument.heldNoteCount(), 0);
            ZuPatch patch(nullptr, "p");
            instrument.setPatch(&patch);
            QCOMPARE(heldVoices(instrument), QString());
        }
    }

    void hostedMidiIsQueued()
    {
        TestInstrument instrument;
        ZuAudioHost host;
        host.setType(ZuAudioHost::Hosted);
        instrument.setHost(&host);
        instrument.processMidiMessage(0x90, 60, 100, 7);
        QCOMPARE(heldVoices(instrument), QString());
        QCOMPARE(firstNonZero(render(instrument, 32)), 7);
    }

    void queuedEventsPlayAtTheirOffset_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("firstSounding");

        QTest::newRow("inside the block") << 10 << 256 << 10;
        QTest::newRow("first frame") << 0 << 256 << 0;
        QTest::newRow("last frame") << 255 << 256 << 255;
        QTest::newRow("past the block end: last frame") << 300 << 256 << 255;
        QTest::newRow("negative: first frame") << -4 << 64 << 0;
    }

    void queuedEventsPlayAtTheirOffset()
    {
        QFETCH(int, offset);
        QFETCH(int, frames);
        QFETCH(int, firstSounding);
        TestInstrument instrument;
        instrument.noteOnAt(60, 100, offset, true);
        QCOMPARE(heldVoices(instrument), QString());
        QCOMPARE(firstNonZero(render(instrument, frames)), firstSounding);
        QCOMPARE(heldVoices(instrument), QString("1:60"));
    }

    void lateEventsKeepTheirOrder()
    {
        TestInstrument instrument;
        instrument.noteOffAt(-1, 60, 400, true);
        instrument.noteOnAt(60, 100, 300, true);
        render(instrument, 256);
        // The note-on at 300 plays before the note-off at 400: nothing stuck.
        QCOMPARE(heldVoices(instrument), QString());
        QCOMPARE(instrument.testVoice(1)->noteOns(), 1);
    }

    void noteOffsBeforeNoteOnsInASample()
    {
        TestInstrument instrument;
        instrument.noteOnAt(60, 100, 0, false);
        // A retrigger queued on-first: the off must still play first (the
        // note then takes its own ringing voice again; played first, it
        // would take a second voice and the off release both).
        instrument.noteOnAt(60, 100, 10, true);
        instrument.noteOffAt(-1, 60, 10, true);
        render(instrument, 64);
        QCOMPARE(heldVoices(instrument), QString("1:60"));
    }

    void latestQueuedNoteOnPlaysFirst()
    {
        TestInstrument instrument;
        instrument.noteOnAt(60, 100, 3, true);
        instrument.noteOnAt(64, 100, 3, true);
        render(instrument, 8);
        QCOMPARE(heldVoices(instrument), QString("1:64 2:60"));
    }

    void plainPitchBend_data()
    {
        QTest::addColumn<int>("data1");
        QTest::addColumn<int>("data2");
        QTest::addColumn<float>("bend");
        QTest::newRow("centre") << 0 << 64 << 0.0f;
        QTest::newRow("lowest") << 0 << 0 << -1.0f;
        QTest::newRow("highest") << 127 << 127 << 8191.0f / 8192.0f;
        QTest::newRow("half up") << 0 << 96 << 0.5f;
        QTest::newRow("fine step") << 1 << 64 << 1.0f / 8192.0f;
    }

    void plainPitchBend()
    {
        QFETCH(int, data1);
        QFETCH(int, data2);
        QFETCH(float, bend);
        TestInstrument instrument;
        // The channel nibble is ignored while MPE is off.
        instrument.processMidiMessage(0xE5, data1, data2, 0);
        QCOMPARE(instrument.pitchBend(), bend);
    }

    void mpePitchBend_data()
    {
        QTest::addColumn<int>("note");
        QTest::addColumn<int>("data1");
        QTest::addColumn<int>("data2");
        QTest::addColumn<float>("range");
        QTest::addColumn<float>("frequency");

        const float n60 = noteToFrequency(60), n61 = noteToFrequency(61);
        QTest::newRow("24 semitones up") << 60 << 0 << 96 << 48.0f << noteToFrequency(84);
        QTest::newRow("centre") << 60 << 0 << 64 << 48.0f << n60;
        QTest::newRow("fraction") << 60 << 64 << 64 << 48.0f
                                  << n60 + (n61 - n60) * ((64.0f / 127.0f) * 48.0f / 64.0f);
        QTest::newRow("full down, range 2") << 60 << 0 << 0 << 2.0f << noteToFrequency(58);
        QTest::newRow("past the top of the table") << 120 << 127 << 127 << 48.0f << noteToFrequency(127);
        QTest::newRow("past the bottom of the table") << 5 << 0 << 0 << 48.0f << noteToFrequency(0);
    }

    void mpePitchBend()
    {
        QFETCH(int, note);
        QFETCH(int, data1);
        QFETCH(int, data2);
        QFETCH(float, range);
        QFETCH(float, frequency);
        TestInstrument instrument;
        instrument.setMpeEnabled(true);
        instrument.setMpePitchBendRange(range);
        instrument.processMidiMessage(0x93, note, 100, 0);
        ZuAudioInstrumentVoice* voice = instrument.mpeChannelVoice(3);
        QCOMPARE(voice, instrument.voice(1));
        instrument.processMidiMessage(0xE3, data1, data2, 0);
        auto* test = static_cast<TestInstrumentVoice*>(voice);
        QCOMPARE(test->lastExpressionKind(), int(ZuAudioInstrumentVoice::PitchExpression));
        QVERIFY(qAbs(test->lastExpressionValue() - frequency) <= frequency * 1e-5f);
        QVERIFY(std::isfinite(test->frequency()));
    }

    void mpeChannelMap()
    {
        TestInstrument instrument;
        instrument.setMpeEnabled(true);

        instrument.processMidiMessage(0x93, 60, 100, 0);
        QCOMPARE(instrument.mpeChannelVoice(3), instrument.voice(1));
        // A second note on the channel ends the first one (Poly).
        instrument.processMidiMessage(0x93, 62, 100, 0);
        QCOMPARE(instrument.mpeChannelVoice(3), instrument.voice(2));
        QCOMPARE(heldVoices(instrument), QString("2:62"));

        // Pressure and timbre go to the channel's voice only.
        instrument.processMidiMessage(0x94, 64, 100, 0);
        instrument.processMidiMessage(0xD3, 127, 0, 0);
        QCOMPARE(instrument.testVoice(2)->lastExpressionKind(), 1);
        QCOMPARE(instrument.testVoice(2)->lastExpressionValue(), 1.0f);
        instrument.processMidiMessage(0xB4, 74, 64, 0);
        QCOMPARE(instrument.testVoice(3)->lastExpressionKind(), 2);
        QCOMPARE(instrument.testVoice(3)->lastExpressionValue(), 64.0f / 127.0f);
        QCOMPARE(instrument.testVoice(2)->lastExpressionKind(), 1);

        // The master channel bends everything the plain way.
        instrument.processMidiMessage(0xE0, 0, 96, 0);
        QCOMPARE(instrument.pitchBend(), 0.5f);
        QCOMPARE(instrument.testVoice(2)->lastExpressionKind(), 1);
        // Notes on the master channel are not played.
        instrument.processMidiMessage(0x90, 70, 100, 0);
        QCOMPARE(heldVoices(instrument), QString("2:62 3:64"));

        // A member note-off frees the channel.
        instrument.processMidiMessage(0x83, 62, 0, 0);
        QCOMPARE(instrument.mpeChannelVoice(3), nullptr);
        QCOMPARE(heldVoices(instrument), QString("3:64"));
    }

    void mpeSustainAndSwitchingOff()
    {
        TestInstrument instrument;
        instrument.setMpeEnabled(true);
        instrument.processMidiMessage(0x93, 60, 100, 0);
        instrument.processMidiMessage(0xB0, 64, 127, 0);
        instrument.processMidiMessage(0x83, 60, 0, 0);
        QCOMPARE(heldVoices(instrument), QString("1:60"));
        instrument.processMidiMessage(0xB0, 64, 0, 0);
        QCOMPARE(heldVoices(instrument), QString());
        QCOMPARE(instrument.mpeChannelVoice(3), nullptr);

        // Switching MPE off lets sustained notes go and resets the wheels.
        instrument.setModWheel(0.7f);
        instrument.processMidiMessage(0x95, 62, 100, 0);
        instrument.processMidiMessage(0xB0, 64, 127, 0);
        instrument.processMidiMessage(0x85, 62, 0, 0);
        instrument.setMpeEnabled(false);
        QCOMPARE(heldVoices(instrument), QString());
        QCOMPARE(instrument.mpeChannelVoice(5), nullptr);
        QCOMPARE(instrument.modWheel(), 0.0f);
        QVERIFY(!instrument.sustainDown());
    }

    void switchingMpeOnQueuesSustainedNotes()
    {
        TestInstrument instrument;
        instrument.processMidiMessage(0x90, 60, 100, 0);
        instrument.processMidiMessage(0xB0, 64, 127, 0);
        instrument.processMidiMessage(0x80, 60, 0, 0);
        instrument.setMpeEnabled(true);
        QVERIFY(!instrument.sustainDown());
        QCOMPARE(heldVoices(instrument), QString("1:60"));
        render(instrument, 4);
        QCOMPARE(heldVoices(instrument), QString());
    }

    void unisonPlaysEveryVoiceBelowTheCount()
    {
        TestInstrument instrument;
        instrument.setVoices(3);
        instrument.setMode(ZuAudioInstrument::Unison);
        instrument.noteOnAt(60, 100, 0, false);
        QCOMPARE(heldVoices(instrument), QString("0:60 1:60 2:60"));
        for (int v = 0; v < ZuAudioInstrument::kMaxVoices; ++v)
            QCOMPARE(instrument.voice(v)->voiceMode(), int(ZuAudioInstrument::Unison));
    }

    void setPatchOrder()
    {
        TestInstrument instrument;
        ZuPatch patch(nullptr, "p");
        patch.setParameter(5, 0.5, false);
        instrument.noteOnAt(60, 100, 0, false);
        instrument.startLog();
        QStringList& log = instrument.log();
        connect(&instrument, &ZuAudioKernel::patchChanged, this, [&] { log << "patchChanged"; });
        bool lockedDuringSignal = false;
        connect(&instrument, &ZuAudioInstrument::voiceStateChanged, this,
                [&] { lockedDuringSignal |= !instrument.noteLockIsFree(); });

        instrument.setPatch(&patch);
        // The held note, released, plays again in its own ringing voice.
        QCOMPARE(log, QStringList({"off voice 1", "apply 5 0.5", "resources", "on 60 voice 1",
                                   "patchChanged"}));
        QVERIFY(!lockedDuringSignal);
    }

    void setPatchWithNullDoesNothing()
    {
        TestInstrument instrument;
        ZuPatch patch(nullptr, "p");
        instrument.setPatch(&patch);
        instrument.noteOnAt(60, 100, 0, false);
        QSignalSpy changed(&instrument, &ZuAudioKernel::patchChanged);
        instrument.setPatch(nullptr);
        QCOMPARE(instrument.patch(), &patch);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(heldVoices(instrument), QString("1:60"));
    }

    void arpeggiatorTakesTheHeldNotes()
    {
        TestInstrument instrument;
        instrument.noteOnAt(60, 100, 0, false);
        instrument.noteOnAt(64, 100, 0, false);
        instrument.setArpeggiatorEnabled(true);
        QVERIFY(instrument.arpeggiator()->isEnabled());
        QCOMPARE(heldVoices(instrument), QString());
        instrument.noteOnAt(67, 100, 0, true);
        render(instrument, 4);
        QCOMPARE(heldVoices(instrument), QString());

        instrument.setArpeggiatorEnabled(false);
        QCOMPARE(instrument.heldNoteCount(), 3);
        QCOMPARE(heldVoices(instrument).split(' ').size(), 3);
    }

    void constructionWiresThePerformanceTools()
    {
        TestInstrument instrument;
        QCOMPARE(instrument.chorder()->layoutPresets(), QStringList({"Maj", "Min", "Maj 7m"}));
        QCOMPARE(instrument.keyboard()->parent(), &instrument);
        QCOMPARE(instrument.sequencer()->parent(), &instrument);
        QCOMPARE(instrument.maxVoices(), 8);
    }

    void renderSumsSoundingVoices()
    {
        TestInstrument instrument;
        instrument.noteOnAt(60, 100, 0, false);
        instrument.noteOnAt(64, 100, 0, false);
        instrument.noteOffAt(-1, 64, 0, false); // releasing still sounds
        const auto left = render(instrument, 4);
        QCOMPARE(left[0], 2.0f);
        instrument.testVoice(2)->silence();
        QCOMPARE(render(instrument, 4)[0], 1.0f);
    }
};

KORVO_TEST_MAIN(TestZuAudioInstrument)
#include "tst_zuaudioinstrument.moc"
