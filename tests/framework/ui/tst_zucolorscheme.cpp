#include "KorvoTest.h"
#include "ZuColorScheme.h"
#include "ZuSettings.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QScopedPointer>

class TestZuColorScheme : public QObject
{
    Q_OBJECT

private slots:
    void schemeColours_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("nightHighlight");
        QTest::addColumn<QColor>("dayHighlight");
        QTest::newRow("green") << 0 << "green" << QColor(0x17, 0xFF, 0xEF) << QColor(0xE8, 0x00, 0x10);
        QTest::newRow("yellow") << 1 << "yellow" << QColor(0xFF, 0xE0, 0x56) << QColor(0x00, 0x1F, 0xA9);
        QTest::newRow("red") << 2 << "red" << QColor(0xFE, 0x31, 0x00) << QColor(0x01, 0xCE, 0xFF);
        QTest::newRow("blue") << 3 << "blue" << QColor(0x00, 0x95, 0xFE) << QColor(0xFF, 0x6A, 0x01);
        QTest::newRow("violet") << 4 << "violet" << QColor(0xD0, 0x00, 0xFE) << QColor(0x2F, 0xFF, 0x01);
        QTest::newRow("orange") << 5 << "orange" << QColor(0xED, 0xBA, 0x01) << QColor(0x12, 0x45, 0xFE);
    }

    void schemeColours()
    {
        QFETCH(int, index);
        QFETCH(QString, name);
        QFETCH(QColor, nightHighlight);
        QFETCH(QColor, dayHighlight);
        const QColor dark(0x22, 0x22, 0x22), light(0xdd, 0xdd, 0xdd);

        ZuSettings settings(nullptr, "Velmora", "Korvo");
        QCOMPARE(settings.colorSchemeList().size(), 6);
        ZuColorScheme* scheme = settings.colorSchemeList().at(index);
        QCOMPARE(scheme->parent(), &settings);
        QCOMPARE(scheme->name(), name);

        scheme->setMode(ZuColorScheme::Night);
        QCOMPARE(scheme->backgroundColor(), dark);
        QCOMPARE(scheme->foregroundColor(), light);
        QCOMPARE(scheme->highlightColor(), nightHighlight);
        QCOMPARE(scheme->highlightColor().alpha(), 255);

        scheme->setMode(ZuColorScheme::Day);
        QCOMPARE(scheme->backgroundColor(), light);
        QCOMPARE(scheme->foregroundColor(), dark);
        QCOMPARE(scheme->highlightColor(), dayHighlight);
        QCOMPARE(scheme->highlightColor().alpha(), 255);
    }

    void unknownModeGivesInvalidColours_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("2") << 2;
        QTest::newRow("-1") << -1;
    }

    void unknownModeGivesInvalidColours()
    {
        QFETCH(int, mode);
        ZuColorScheme scheme(nullptr, "blue", "#222222", "#dddddd", "#0095FE");
        scheme.setMode(mode);
        QCOMPARE(scheme.mode(), mode);
        QVERIFY(!scheme.backgroundColor().isValid());
        QVERIFY(!scheme.foregroundColor().isValid());
        QVERIFY(!scheme.highlightColor().isValid());
    }

    void modeChangeAnnouncesOnlyTheHighlight()
    {
        ZuColorScheme scheme(nullptr, "red", "#222222", "#dddddd", "#FE3100");
        QSignalSpy background(&scheme, &ZuColorScheme::backgroundColorChanged);
        QSignalSpy foreground(&scheme, &ZuColorScheme::foregroundColorChanged);
        QSignalSpy highlight(&scheme, &ZuColorScheme::highlightColorChanged);
        scheme.setMode(ZuColorScheme::Day);
        QCOMPARE(highlight.count(), 1);
        QCOMPARE(background.count(), 0);
        QCOMPARE(foreground.count(), 0);
    }

    void qmlCreatedSchemeHasNeutralColours()
    {
        ZuColorScheme registers;
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import Velmora 1.0\nColorScheme {}", QUrl());
        QScopedPointer<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        auto* scheme = qobject_cast<ZuColorScheme*>(object.data());
        QVERIFY(scheme);
        QVERIFY(scheme->name().isEmpty());
        QCOMPARE(scheme->mode(), int(ZuColorScheme::Night));
        QCOMPARE(object->property("backgroundColor").value<QColor>(), QColor(Qt::black));
        QCOMPARE(object->property("foregroundColor").value<QColor>(), QColor(Qt::white));
        QCOMPARE(object->property("highlightColor").value<QColor>(), QColor(0x80, 0x80, 0x80));
    }
};

KORVO_TEST_MAIN(TestZuColorScheme)
#include "tst_zucolorscheme.moc"
