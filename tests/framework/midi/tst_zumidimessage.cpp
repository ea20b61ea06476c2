#include "KorvoTest.h"
#include "ZuMidiMessage.h"

namespace M = ZuMidiMessage;

class TestZuMidiMessage : public QObject
{
    Q_OBJECT

private slots:
    // The 14-bit bend, least significant byte first, around its centre.
    void pitchBend_data()
    {
        QTest::addColumn<int>("lsb");
        QTest::addColumn<int>("msb");
        QTest::addColumn<float>("bend");
        QTest::newRow("lowest") << 0 << 0 << -1.0f;
        QTest::newRow("centre") << 0 << 64 << 0.0f;
        QTest::newRow("one step up") << 1 << 64 << 1.0f / 8192.0f;
        QTest::newRow("one step down") << 127 << 63 << -1.0f / 8192.0f;
        QTest::newRow("highest") << 127 << 127 << 8191.0f / 8192.0f;
    }
    void pitchBend()
    {
        QFETCH(int, lsb);
        QFETCH(int, msb);
        QFETCH(float, bend);
        QCOMPARE(M::pitchBendOf(lsb, msb), bend);
    }

    void messageKinds_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("data2");
        QTest::addColumn<bool>("channelMessage");
        QTest::addColumn<bool>("noteOff");
        QTest::newRow("note-on") << 0x93 << 100 << true << false;
        QTest::newRow("note-on at velocity 0") << 0x9F << 0 << true << true;
        QTest::newRow("note-off") << 0x80 << 64 << true << true;
        QTest::newRow("controller") << 0xB0 << 0 << true << false;
        QTest::newRow("pitch bend, last channel") << 0xEF << 0 << true << false;
        QTest::newRow("system exclusive") << 0xF0 << 0 << false << false;
        QTest::newRow("clock") << 0xF8 << 0 << false << false;
        QTest::newRow("data byte") << 0x7F << 0 << false << false;
    }
    void messageKinds()
    {
        QFETCH(int, status);
        QFETCH(int, data2);
        QFETCH(bool, channelMessage);
        QFETCH(bool, noteOff);
        QCOMPARE(M::isChannelMessage(status), channelMessage);
        QCOMPARE(M::isNoteOff(status, data2), noteOff);
        QCOMPARE(M::kindOf(status) | M::channelOf(status), status);
    }
};

KORVO_TEST_MAIN(TestZuMidiMessage)
#include "tst_zumidimessage.moc"
