/*
 * Checks a ZuKeyboard from outside: which notes a scale leaves on the key row, how the visible
 * range follows a change, and which messages touches send. Tests build a fresh keyboard, set root
 * and scale, then compare keys(), scaleKeys() and viewport(). For messages, a KeyboardRecorder is
 * registered through setNoteCallback and its list is read in sending order. QSignalSpy counts
 * change signals, and is attached after setup steps that must not count. Indexes are not note
 * numbers: on the full chromatic row, index i holds note i + 12.
 */
#include "KorvoTest.h"
#include "ZuKeyboard.h"

#include <QSignalSpy>

namespace {
// One message as the callback delivered it, left raw so tests can check the channel bits inside
// the status byte. The fields must stay in the order of the callback's arguments, because the
// braced list in append fills them by position.
struct KeyboardMessage
{
    int status, data1, data2, offset;
};

struct KeyboardRecorder
{
    QList<KeyboardMessage> messages;
    // Static, so it converts to a plain function pointer; the recorder comes back through self.
    // The cast is unchecked, so self must be the address of a live KeyboardRecorder.
    static void callback(void* self, int status, int data1, int data2, int offset)
    {
        static_cast<KeyboardRecorder*>(self)->messages.append({status, data1, data2, offset});
    }
};

// Reads the twelve scale flags, not the playable row, so the result holds pitch classes 0 to 11
// whatever the octave. An empty list means that no flag is on.
QList<int> activePitchClasses(const ZuKeyboard& keyboard)
{
    QList<int> active;
    for (ZuKeyboardKey* key : keyboard.scaleKeys())
        if (key->active())
            active.append(key->note());
    return active;
}

// Copies note numbers instead of key pointers, so a list taken before a scale change can still be
// compared after the row has been rebuilt.
QList<int> keyNotes(const ZuKeyboard& keyboard)
{
    QList<int> notes;
    for (ZuKeyboardKey* key : keyboard.keys())
        notes.append(key->note());
    return notes;
}
} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table for the slot of
// the same name without the suffix, which then runs once per row; QFETCH must use the column's
// exact name and type.
class TestZuKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void startState()
    {
        ZuKeyboard keyboard;
        QCOMPARE(keyboard.currentScale(), 0);
        QCOMPARE(keyboard.keys().size(), 104);
        // Notes 12 to 115 are eight full octaves plus the eight notes 108 to 115. That uneven top
        // is why the key counts below are not plain multiples of the scale size.
        QCOMPARE(keyboard.keys().first()->note(), 12);
        QCOMPARE(keyboard.keys().last()->note(), 115);
        // The right edge of a QRect is inclusive, so 36 to 47 is twelve keys wide and shows notes
        // 48 to 59.
        QCOMPARE(keyboard.viewport().left(), 36);
        QCOMPARE(keyboard.viewport().right(), 47);
        QCOMPARE(keyboard.keys().at(36)->note(), 48);
        QCOMPARE(keyboard.keyForNote(60)->label(), QString("C4"));
        QCOMPARE(keyboard.keyForNote(61)->labelWithoutOctave(), QString("C#"));
        QVERIFY(keyboard.keyForNote(61)->black());
        QCOMPARE(keyboard.scales().size(), 23);
        QCOMPARE(keyboard.scales().at(22), QString("Custom"));
    }

    void scaleRows_data()
    {
        QTest::addColumn<int>("root");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QList<int>>("active");
        QTest::addColumn<int>("keyCount");
        // Eight octaves of seven notes give 56; C, D, E, F and G from the partial top octave make
        // it 61.
        QTest::newRow("C Ionian") << 0 << 1 << QList<int>{0, 2, 4, 5, 7, 9, 11} << 61;
        // The root shifts the pattern 0, 2, 4, 7, 9 up by 2. Eight octaves of five notes give 40,
        // and 110, 112 and 114 at the top make it 43.
        QTest::newRow("D Maj Penta") << 2 << 11 << QList<int>{2, 4, 6, 9, 11} << 43;
        QTest::newRow("root 12 acts as C") << 12 << 1 << QList<int>{0, 2, 4, 5, 7, 9, 11} << 61;
        // -10 + 12 = 2, so this row must match the D row above.
        QTest::newRow("negative root wraps") << -10 << 11 << QList<int>{2, 4, 6, 9, 11} << 43;
        // 40 ends on Custom, the last index. Its flags are all on in a new keyboard, so the row
        // keeps its 104 keys.
        QTest::newRow("index past Custom clamps") << 0 << 40 << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}
                                                  << 104;
        QTest::newRow("negative index is Chromatic") << 0 << -3 << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}
                                                     << 104;
    }

    void scaleRows()
    {
        QFETCH(int, root);
        QFETCH(int, scale);
        QFETCH(QList<int>, active);
        QFETCH(int, keyCount);
        ZuKeyboard keyboard;
        // Attached before both setters, so an announcement from either one counts.
        QSignalSpy keys(&keyboard, &ZuKeyboard::keysChanged);
        keyboard.setRootKey(root);
        keyboard.setCurrentScale(scale);
        QCOMPARE(activePitchClasses(keyboard), active);
        QCOMPARE(keyboard.keys().size(), keyCount);
        // Announced when the list differs from the Chromatic one it started with.
        QCOMPARE(keys.count() > 0, keyCount != 104);
        for (ZuKeyboardKey* key : keyboard.keys())
            QVERIFY(active.contains(key->note() % 12));
        // Holds for the rows that write 40 and -3 too: the stored index is the limited one, not
        // the one written.
        QVERIFY(keyboard.currentScale() >= 0 && keyboard.currentScale() <= 22);
    }

    // Each patch change sets the scale, the root and the custom flags again;
    // the screen rebuilds its keys on every announcement, so only a new key
    // list is announced. Steps "scale N", "root N", "custom X".
    void keysAnnouncedOnlyWhenTheyChange_data()
    {
        // The steps in "before" are played before the spy exists and so are not counted; those in
        // "steps" are.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("announced");
        QStringList fifty;
        for (int i = 0; i < 50; ++i)
            fifty << "scale 1";
        QTest::newRow("the same scale 50 times") << QStringList{"scale 1"} << fifty << 0;
        // Chromatic contains all twelve pitch classes, so moving its root gives the same key list.
        QTest::newRow("a root change under Chromatic") << QStringList{} << QStringList{"root 5", "root 7"} << 0;
        QTest::newRow("the same custom flags") << QStringList{"scale 22", "custom 1"}
                                               << QStringList{"custom 1", "scale 22"} << 0;
        // The first step changes the list and is announced; the repeat finds it unchanged.
        QTest::newRow("a new scale") << QStringList{"scale 1"} << QStringList{"scale 11", "scale 11"} << 1;
        QTest::newRow("a new root under Ionian") << QStringList{"scale 1"} << QStringList{"root 2"} << 1;
        // The screen toggles a key, then writes the flags back as the value.
        QTest::newRow("a toggled key") << QStringList{"scale 22", "custom 1"} << QStringList{"toggle 3"} << 1;
    }

    void keysAnnouncedOnlyWhenTheyChange()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, steps);
        QFETCH(int, announced);
        ZuKeyboard keyboard;
        // Each step is a word, one space and a number; words[1] is read without a check, so the
        // number must be there. An unknown word does nothing. "toggle" feeds the value returned by
        // toggleKey straight back in, which must not cause a second announcement.
        auto play = [&](const QStringList& list) {
            for (const QString& step : list) {
                const QStringList words = step.split(' ');
                if (words[0] == "scale")
                    keyboard.setCurrentScale(words[1].toInt());
                else if (words[0] == "root")
                    keyboard.setRootKey(words[1].toInt());
                else if (words[0] == "custom")
                    keyboard.setCustomScale(words[1].toFloat());
                else if (words[0] == "toggle")
                    keyboard.setCustomScale(keyboard.toggleKey(words[1].toInt()));
            }
        };
        play(before);
        const QList<int> notesBefore = keyNotes(keyboard);
        QSignalSpy keys(&keyboard, &ZuKeyboard::keysChanged);
        play(steps);
        QCOMPARE(keys.count(), announced);
        // Ties the count to a real change: an announcement with the same notes fails, and so does
        // a changed row without an announcement.
        QCOMPARE(keyNotes(keyboard) != notesBefore, announced > 0);
    }

    void ionianStartsOnWhiteKeys()
    {
        ZuKeyboard keyboard;
        keyboard.setCurrentScale(1);
        // The outer parentheses keep the commas of the braced list from splitting the macro's
        // arguments.
        QCOMPARE(keyNotes(keyboard).mid(0, 5), (QList<int>{12, 14, 16, 17, 19}));
    }

    // The custom parameter packs twelve flags into one float: the value times 4095 is a 12-bit
    // mask, and pitch class p sits in bit 11 - p.
    void customScale()
    {
        ZuKeyboard keyboard;
        // Below the custom index the parameter changes nothing.
        keyboard.setCurrentScale(21);
        keyboard.setCustomScale(1.0f);
        QCOMPARE(activePitchClasses(keyboard), (QList<int>{0, 7}));

        keyboard.setCurrentScale(22);
        // Selecting Custom keeps the flags it had.
        QCOMPARE(activePitchClasses(keyboard), (QList<int>{0, 7}));
        // 1.0 × 4095 = 4095, which has all twelve bits set.
        keyboard.setCustomScale(1.0f);
        QCOMPARE(activePitchClasses(keyboard).size(), 12);
        // Bit 11 is C, bit 0 is B.
        keyboard.setCustomScale(float((1 << 11) | 1) / 4095.0f);
        // The mask is 2048 + 1 = 2049, so bits 11 and 0 turn on pitch classes 0 and 11.
        QCOMPARE(activePitchClasses(keyboard), (QList<int>{0, 11}));
        // A negative value ends as an empty mask. The key row can therefore be empty, and code
        // that takes its first or last key has to allow for that.
        keyboard.setCustomScale(-5.0f);
        QCOMPARE(activePitchClasses(keyboard), QList<int>{});
        QCOMPARE(keyboard.keys().size(), 0);
    }

    void toggleKey()
    {
        ZuKeyboard keyboard;
        // All flags are on at the start, mask 4095. Turning C off clears bit 11, worth 2048, and
        // leaves 2047. The call also selects Custom, as the next check shows.
        QCOMPARE(keyboard.toggleKey(0), 2047.0f / 4095.0f);
        QCOMPARE(keyboard.currentScale(), 22);
        QVERIFY(!keyboard.scaleKeys().at(0)->active());
        // C occurs nine times on the row, at 12, 24 and so on up to 108.
        QCOMPARE(keyboard.keys().size(), 104 - 9);
        // A note that is not on the row gives a null key, so callers must test the result.
        QVERIFY(!keyboard.keyForNote(60));
        // Round trip through the parameter keeps the flags.
        keyboard.setCustomScale(2047.0f / 4095.0f);
        QCOMPARE(activePitchClasses(keyboard).size(), 11);
        // Indexes without a key change nothing.
        QCOMPARE(keyboard.toggleKey(12), 2047.0f / 4095.0f);
        QCOMPARE(keyboard.toggleKey(-1), 2047.0f / 4095.0f);
        QCOMPARE(activePitchClasses(keyboard).size(), 11);
    }

    void viewportClamp_data()
    {
        QTest::addColumn<int>("x1");
        QTest::addColumn<int>("x2");
        QTest::addColumn<int>("expectedX1");
        QTest::addColumn<int>("expectedX2");
        // The range is 12 keys wide and the new row ends at index 17, so the left edge becomes 17
        // - 11 = 6.
        QTest::newRow("past the end keeps width") << 100 << 111 << 6 << 17;
        // 31 keys do not fit into 18, so the whole row is shown.
        QTest::newRow("wider than the row") << 0 << 30 << 0 << 17;
        // The width from -3 to 5 is nine keys, which gives 0 to 8 once the left edge is at 0.
        QTest::newRow("before the start keeps width") << -3 << 5 << 0 << 8;
        // Chromatic index 7 is note 19. The new row starts 12, 19, 24, so that note is now index
        // 1, and eight keys reach to index 8.
        QTest::newRow("inside keeps its left note") << 7 << 14 << 1 << 8; // G0 stays at the left
    }

    void viewportClamp()
    {
        QFETCH(int, x1);
        QFETCH(int, x2);
        QFETCH(int, expectedX1);
        QFETCH(int, expectedX2);
        ZuKeyboard keyboard;
        QRect r;
        // setLeft does not move the right edge, so both edges have to be set to get the intended
        // width. Top 0 with bottom -1 gives a height of 0.
        r.setLeft(x1);
        r.setRight(x2);
        r.setTop(0);
        r.setBottom(-1);
        keyboard.setViewport(r);
        keyboard.setCurrentScale(21); // "5th": 18 keys
        // Two notes in each of eight octaves, plus 108 and 115, give 18.
        QCOMPARE(keyboard.keys().size(), 18);
        QCOMPARE(keyboard.viewport().left(), expectedX1);
        QCOMPARE(keyboard.viewport().right(), expectedX2);
    }

    // Changing the scale or the root keeps the register the musician was
    // playing in: the left edge stays on its note, or the next key above.
    void scaleChangeKeepsTheRegister_data()
    {
        QTest::addColumn<int>("root");
        QTest::addColumn<int>("scale");
        QTest::addColumn<int>("leftNote");
        QTest::newRow("C Aeolian") << 0 << 6 << 48;
        QTest::newRow("C 5th") << 0 << 21 << 48;
        // D Ionian contains C sharp but not C, so the next key above 48 is 49.
        QTest::newRow("D Ionian, no C") << 2 << 1 << 49;
        QTest::newRow("E Ionian, no C") << 4 << 1 << 49;
    }

    void scaleChangeKeepsTheRegister()
    {
        QFETCH(int, root);
        QFETCH(int, scale);
        QFETCH(int, leftNote);
        ZuKeyboard keyboard;
        QSignalSpy moved(&keyboard, &ZuKeyboard::viewportChanged);
        const int width = keyboard.viewport().width();
        QCOMPARE(keyboard.keys().at(keyboard.viewport().left())->note(), 48);
        // The root goes first, while Chromatic is still selected and it changes no key. The move
        // checked below then comes from the scale change.
        keyboard.setRootKey(root);
        keyboard.setCurrentScale(scale);
        QCOMPARE(keyboard.keys().at(keyboard.viewport().left())->note(), leftNote);
        QCOMPARE(keyboard.viewport().width(), width);
        QVERIFY(moved.count() >= 1);
        // Back to Chromatic, the left edge is still on that note.
        keyboard.setCurrentScale(0);
        // Reset after Chromatic is back, when the root changes no key. The other way round, D
        // Ionian would first become C Ionian, which lacks 49, and the left edge would move up to
        // 50.
        keyboard.setRootKey(0);
        QCOMPARE(keyboard.keys().at(keyboard.viewport().left())->note(), leftNote);
    }

    void adjustViewport()
    {
        ZuKeyboard keyboard;
        QRect r;
        r.setLeft(30);
        r.setRight(51);
        keyboard.setViewport(r);
        QSignalSpy changed(&keyboard, &ZuKeyboard::viewportChanged);
        // The two arguments shift the left and right edges separately: 30 - 1 = 29 and 51 + 0 =
        // 51, so the window grows from 22 to 23 keys.
        keyboard.adjustViewport(-1, 0);
        QCOMPARE(keyboard.viewport().left(), 29);
        QCOMPARE(keyboard.viewport().right(), 51);
        // At 23 keys the same call changes nothing, and without a change there is no signal: the
        // count stays at 1.
        keyboard.adjustViewport(-1, 0);
        QCOMPARE(keyboard.viewport().left(), 29);
        QCOMPARE(changed.count(), 1);

        // The value is a position along the row and the width is kept. At 1.0 the right edge is
        // the last index, 103, and 23 keys put the left edge at 81.
        keyboard.setViewportX(1.0f);
        QCOMPARE(keyboard.viewport().right(), 103);
        QCOMPARE(keyboard.viewport().left(), 103 - 22);
        keyboard.setViewportX(0.0f);
        QCOMPARE(keyboard.viewport().left(), 0);
    }

    void pressAndRelease()
    {
        ZuKeyboard keyboard;
        KeyboardRecorder rec;
        keyboard.setNoteCallback(&KeyboardRecorder::callback, &rec);
        QSignalSpy on(&keyboard, &ZuKeyboard::noteOn);
        keyboard.handleNotePressed(60, 90);
        QVERIFY(keyboard.keyForNote(60)->pressed());
        keyboard.handleNoteReleased(60);
        QVERIFY(!keyboard.keyForNote(60)->pressed());
        // The offsets rise in sending order, 0 for the press and 1 for the release.
        QCOMPARE(rec.messages.size(), 2);
        QCOMPARE(rec.messages.at(0).status, 0x90);
        QCOMPARE(rec.messages.at(0).data2, 90);
        QCOMPARE(rec.messages.at(0).offset, 0);
        QCOMPARE(rec.messages.at(1).status, 0x80);
        QCOMPARE(rec.messages.at(1).offset, 1);
        QCOMPARE(on.count(), 1);
    }

    void holdLimitedByVoices()
    {
        ZuKeyboard keyboard;
        KeyboardRecorder rec;
        keyboard.setNoteCallback(&KeyboardRecorder::callback, &rec);
        keyboard.setVoiceCount(8);
        keyboard.setHold(true);
        // Nine notes, 60 to 68, meet eight voices. The ninth press ends the oldest note, so the
        // last message recorded is the note-off for 60.
        for (int note = 60; note < 69; ++note)
            keyboard.handleNotePressed(note, 100);
        QCOMPARE(keyboard.pressedNotes().size(), 8);
        QCOMPARE(keyboard.pressedNotes().first(), 61);
        QCOMPARE(rec.messages.last().status, 0x80);
        QCOMPARE(rec.messages.last().data1, 60);
        QVERIFY(!keyboard.keyForNote(60)->pressed());

        keyboard.handleNoteReleased(61); // ignored under hold
        QCOMPARE(keyboard.pressedNotes().size(), 8);
        keyboard.handleNotePressed(61, 100); // second touch unlatches
        QCOMPARE(keyboard.pressedNotes().size(), 7);
        QVERIFY(!keyboard.pressedNotes().contains(61));

        // Cleared so that just the releases caused by leaving hold are counted. Notes 62 to 68 are
        // still latched, and they end in the order they were pressed.
        rec.messages.clear();
        keyboard.setHold(false);
        QCOMPARE(keyboard.pressedNotes().size(), 0);
        QCOMPARE(rec.messages.size(), 7);
        QCOMPARE(rec.messages.first().data1, 62);
    }

    void panic()
    {
        ZuKeyboard keyboard;
        KeyboardRecorder rec;
        keyboard.setNoteCallback(&KeyboardRecorder::callback, &rec);
        keyboard.handleNotePressed(60, 100);
        rec.messages.clear();
        // Sends a note-off for all 128 MIDI notes, not just the pressed ones, so it also covers
        // notes outside the 12 to 115 of the key row.
        keyboard.panic();
        QCOMPARE(rec.messages.size(), 128);
        for (int i = 0; i < 128; ++i) {
            QCOMPARE(rec.messages.at(i).status, 0x80);
            QCOMPARE(rec.messages.at(i).data1, i);
            QCOMPARE(rec.messages.at(i).offset, i);
        }
        QVERIFY(keyboard.pressedNotes().isEmpty());
        QVERIFY(!keyboard.keyForNote(60)->pressed());

        // This keyboard has no callback: the noteOff signal must go out without one.
        ZuKeyboard silent;
        QSignalSpy off(&silent, &ZuKeyboard::noteOff);
        silent.panic();
        QCOMPARE(off.count(), 128);
    }

    // The first argument of handleMpeMidiIn picks the message: 0 touch, 1 release, 2 bend, 3
    // controller. The channel goes into the low four bits of the status byte, so a touch on
    // channel 3 is 0x93.
    void mpe()
    {
        ZuKeyboard keyboard;
        KeyboardRecorder rec;
        // Nothing without a callback.
        keyboard.handleMpeMidiIn(0, 3, 60, 100);
        keyboard.setNoteCallback(&KeyboardRecorder::callback, &rec);
        keyboard.handleMpeMidiIn(0, 3, 60, 100);
        QCOMPARE(rec.messages.size(), 1);
        QCOMPARE(rec.messages.at(0).status, 0x93);
        QVERIFY(keyboard.keyForNote(60)->pressed());
        // The high part arrives as a pitch and is sent relative to the touched note, with 64 as
        // the centre: 62 - 60 + 64 = 66. The low part passes through.
        keyboard.handleMpeMidiIn(2, 3, 5, 62);
        QCOMPARE(rec.messages.at(1).status, 0xE3);
        QCOMPARE(rec.messages.at(1).data1, 5);
        QCOMPARE(rec.messages.at(1).data2, 66);
        QCOMPARE(rec.messages.at(1).offset, 1);
        keyboard.handleMpeMidiIn(3, 3, 74, 20);
        QCOMPARE(rec.messages.at(2).status, 0xB3);
        // The release carries 0 as its note, yet the message names 60: the note comes from what
        // channel 3 is holding, not from the argument.
        keyboard.handleMpeMidiIn(1, 3, 0, 40);
        QCOMPARE(rec.messages.at(3).status, 0x83);
        QCOMPARE(rec.messages.at(3).data1, 60);
        QVERIFY(!keyboard.keyForNote(60)->pressed());
        // A released channel sends nothing more.
        keyboard.handleMpeMidiIn(2, 3, 0, 60);
        keyboard.handleMpeMidiIn(1, 3, 0, 0);
        QCOMPARE(rec.messages.size(), 4);

        // All sixteen channels work; others are ignored.
        keyboard.handleMpeMidiIn(0, 15, 64, 100);
        QCOMPARE(rec.messages.last().status, 0x9F);
        const int before = rec.messages.size();
        keyboard.handleMpeMidiIn(0, 16, 64, 100);
        keyboard.handleMpeMidiIn(0, -1, 64, 100);
        QCOMPARE(rec.messages.size(), before);
        // Channel 15 is still touching 64 here, so pressedNotes() does not list touches that
        // arrive as MPE.
        QVERIFY(keyboard.pressedNotes().isEmpty());
    }

    void mpeBendStaysSevenBit_data()
    {
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        QTest::addColumn<int>("sentLow");
        QTest::addColumn<int>("sentHigh");
        // The touched note is 60: high = 60 is the centre, 64 on the wire.
        QTest::newRow("centre") << 0 << 60 << 0 << 64;
        // 123 - 60 + 64 = 127, the largest high byte that can be sent.
        QTest::newRow("top of the range") << 126 << 123 << 126 << 127;
        // 124 would give 128. Both bytes then go to 127, because keeping the low byte at 42 would
        // send a bend below the maximum.
        QTest::newRow("one past the top") << 42 << 124 << 127 << 127;
        QTest::newRow("far past the top") << 42 << 200 << 127 << 127;
        QTest::newRow("bottom of the range") << 3 << -4 << 3 << 0;
        // -5 - 60 + 64 = -1, so both bytes drop to 0 and the 99 is discarded.
        QTest::newRow("one past the bottom") << 99 << -5 << 0 << 0;
        // With the high byte in range, the low byte is limited on its own.
        QTest::newRow("low byte too large") << 128 << 60 << 127 << 64;
        QTest::newRow("low byte negative") << -1 << 60 << 0 << 64;
    }

    // A MIDI data byte must stay within 0 to 127, since a set top bit marks a status byte.
    void mpeBendStaysSevenBit()
    {
        QFETCH(int, low);
        QFETCH(int, high);
        QFETCH(int, sentLow);
        QFETCH(int, sentHigh);
        ZuKeyboard keyboard;
        KeyboardRecorder rec;
        keyboard.setNoteCallback(&KeyboardRecorder::callback, &rec);
        keyboard.handleMpeMidiIn(0, 8, 60, 100);
        keyboard.handleMpeMidiIn(2, 8, low, high);
        QCOMPARE(rec.messages.size(), 2);
        QCOMPARE(rec.messages.at(1).status, 0xE8);
        QCOMPARE(rec.messages.at(1).data1, sentLow);
        QCOMPARE(rec.messages.at(1).data2, sentHigh);
    }

    // The screen hands out channels 1..8: each has its own row, so eight
    // fingers hold eight notes and each release ends its own.
    void mpeChannelsOneToEightAreIndependent()
    {
        ZuKeyboard keyboard;
        KeyboardRecorder rec;
        keyboard.setNoteCallback(&KeyboardRecorder::callback, &rec);
        for (int channel = 1; channel <= 8; ++channel)
            keyboard.handleMpeMidiIn(0, channel, 59 + channel, 100);
        QCOMPARE(rec.messages.size(), 8);
        // Released in reverse order and with 0 as the note, so a keyboard that ended the oldest
        // note, or kept one note for all channels, would fail.
        for (int channel = 8; channel >= 1; --channel) {
            keyboard.handleMpeMidiIn(1, channel, 0, 0);
            QCOMPARE(rec.messages.last().status, 0x80 | channel);
            QCOMPARE(rec.messages.last().data1, 59 + channel);
        }
        for (int note = 60; note <= 67; ++note)
            QVERIFY(!keyboard.keyForNote(note)->pressed());
    }
};

// The .moc include below is needed because the Q_OBJECT class is declared in a .cpp file; without
// it the class's meta-object code would not be built in.
KORVO_TEST_MAIN(TestZuKeyboard)
#include "tst_zukeyboard.moc"
