// The compiled documents and the built-in resources: lookups by URL, the
// content trees, and every document of the interface loading cleanly with
// the real controller.

#include "FakeMidiBackend.h"
#include "KorvoController.h"
#include "KorvoEntry.h"
#include "KorvoSynthEngine.h"
#include "KorvoTest.h"
#include "OfflineAudioEngine.h"
#include "ZuConnectionManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {
QStringList g_warnings;
QtMessageHandler g_previous = nullptr;

void recordWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_warnings.append(message);
    g_previous(type, context, message);
}

// The widget documents, each created inside the root document so that it
// finds `window`, the style and the fonts as the screens do.
const char* const kWidgets[] = {
    "UIDialog", "UIDialogConfirm", "UIDialogMessage", "UIDialogInput", "UIDialogOption",
    "UIContainer", "UINavigation", "UIMenu", "UISwipeArea", "UISplitView", "UITextButton",
    "UIImageButton", "UIImage", "UICheckbox", "UIText", "UITextInput", "UIComboBox",
    "UIComboBoxInput", "UIListView", "UISpinner", "UIDragIcon", "UIDisplay", "UIDisplayItem",
    "UIDisplayField", "UIDisplayFieldCombo", "UIDisplayBeatTime", "UITempoSelector",
    "ColorOverlay", "FastBlur", "SourceProxy", "MenuAbout", "Panel",
    "PanelPerform", "KeyboardSettings", "Keyboard", "Wheel", "Chorder", "ChorderKey", "Strummer",
    "MenuMidi", "MenuConnection", "MenuSettings", "MenuSettingsItem", "SliderSettings",
    "MenuProfile"};
}

class tst_Documents : public QObject
{
    Q_OBJECT

    FakeMidiBackend m_midi;

private slots:
    void initTestCase()
    {
        ZuAudioManager::setEngineFactory(&OfflineAudioEngine::create);
        ZuConnectionManager::setListenAddress(QHostAddress::LocalHost, 0);
        registerKorvoResources();
        registerKorvoQmlTypes();
    }

    void unitLookup_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("found");

        QTest::newRow("plain") << "qrc:/qml/plugin.qml" << true;
        QTest::newRow("empty authority") << "qrc:///qml/plugin.qml" << true;
        QTest::newRow("climbs out and back") << "qrc:/qml/../qml/plugin.qml" << true;
        QTest::newRow("doubled separators") << "qrc:/qml//plugin.qml" << true;
        QTest::newRow("no leading slash") << "qrc:styles/DesktopStyle.qml" << true;
        QTest::newRow("product document") << "qrc:/qml/MainView.qml" << true;
        QTest::newRow("style") << "qrc:/styles/DesktopStyle.qml" << true;
        QTest::newRow("file scheme") << "file:///qml/plugin.qml" << false;
        QTest::newRow("unknown document") << "qrc:/qml/Missing.qml" << false;
    }

    void unitLookup()
    {
        QFETCH(QString, url);
        QFETCH(bool, found);

        QQmlEngine engine;
        QQmlComponent component(&engine, QUrl(url));
        QVERIFY2(component.isReady() == found, qPrintable(component.errorString()));
        if (!found)
            QVERIFY(component.isError());
    }

    void compressedTablesReadExpanded_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("chords") << ":/factory/chords.json";
        QTest::newRow("scales") << ":/factory/scales.json";
        QTest::newRow("factory bank") << ":/presets/factory.json";
    }

    void compressedTablesReadExpanded()
    {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonParseError error;
        const QJsonDocument json = QJsonDocument::fromJson(file.readAll(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(!json.isNull());
    }

    void countryList()
    {
        QFile file(":/data/countries.json");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject countries = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(countries.size(), 249);
        QCOMPARE(countries.value("BE").toString(), QStringLiteral("Belgium"));
        for (auto it = countries.begin(); it != countries.end(); ++it)
            QVERIFY2(QRegularExpression("^[A-Z]{2}$").match(it.key()).hasMatch(), qPrintable(it.key()));
    }

    // Every built-in file a document names by URL exists in the trees.
    void referencedResourcesExist()
    {
        const QRegularExpression reference(QStringLiteral("qrc:/((?:icons|fonts|images)/[^\"']+)"));
        int references = 0;
        for (const char* folder : {"qml", "styles", "js"}) {
            QDirIterator it(QStringLiteral(KORVO_SOURCE_DIR "/") + folder, {"*.qml", "*.js"});
            while (it.hasNext()) {
                QFile source(it.next());
                QVERIFY(source.open(QIODevice::ReadOnly));
                auto matches = reference.globalMatch(QString::fromUtf8(source.readAll()));
                while (matches.hasNext()) {
                    const QString path = matches.next().captured(1);
                    QVERIFY2(QFile::exists(":/" + path), qPrintable(source.fileName() + ": " + path));
                    ++references;
                }
            }
        }
        QVERIFY(references > 5);
    }

    void fontsLoad_data()
    {
        QTest::addColumn<QString>("path");
        QDirIterator it(":/fonts");
        while (it.hasNext()) {
            const QString path = it.next();
            QTest::newRow(qPrintable(path)) << path;
        }
    }

    void fontsLoad()
    {
        QFETCH(QString, path);
        QVERIFY(QFontDatabase::addApplicationFont(path) >= 0);
    }

    void interfaceLoadsWithoutWarnings()
    {
        auto controller = std::make_unique<KorvoController>(nullptr, ZuAudioHost::Standalone);
        g_warnings.clear();
        g_previous = qInstallMessageHandler(recordWarnings);
        {
            QQuickView view;
            view.rootContext()->setContextProperty("controller", controller.get());
            view.setSource(QUrl("qrc:/qml/plugin.qml"));
            QCOMPARE(view.status(), QQuickView::Ready);
            QVERIFY(controller->loaded());
            view.resize(1024, 768);
            view.show();

            QQuickItem* root = view.rootObject();
            QQmlContext* context = qmlContext(root);
            for (const char* name : kWidgets) {
                QQmlComponent component(view.engine(), QUrl(QStringLiteral("qrc:/qml/%1.qml").arg(name)));
                QVERIFY2(component.isReady(), qPrintable(component.errorString()));
                std::unique_ptr<QObject> object(component.create(context));
                QVERIFY2(object, name);
                if (auto* item = qobject_cast<QQuickItem*>(object.get()))
                    item->setParentItem(root);
                QTest::qWait(150); // past the display bar's layout tick
            }
        }
        qInstallMessageHandler(g_previous);
        QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
    }

    // Every control of the synth screen drives a parameter the engine has
    // in its table, and no two drive the same one (a controller mapped to
    // that id would reach only one of them).
    void everyPanelControlDrivesAParameter()
    {
        auto controller = std::make_unique<KorvoController>(nullptr, ZuAudioHost::Standalone);
        QQuickView view;
        view.rootContext()->setContextProperty("controller", controller.get());
        view.setSource(QUrl("qrc:/qml/plugin.qml"));
        QCOMPARE(view.status(), QQuickView::Ready);
        // The panels' other tabs are built once the window shows a frame.
        view.show();
        const auto everyTabBuilt = [&view] {
            for (QObject* object : view.rootObject()->findChildren<QObject*>()) {
                const bool tab = object->inherits("QQuickLoader")
                                 && object->property("controls").isValid();
                if (tab && !object->property("item").value<QObject*>())
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(everyTabBuilt(), 10000);

        const QMetaEnum parameters = QMetaEnum::fromType<KorvoSynthEngine::Parameters>();
        const auto table = controller->kernel()->parameters();
        QMap<int, QString> seen;
        const auto items = view.rootObject()->findChildren<QQuickItem*>();
        for (QQuickItem* item : items) {
            const QVariant id = item->property("parameterId");
            if (!id.isValid() || !item->property("isParameter").isValid())
                continue;
            const int parameter = id.toInt();
            const QString label = item->property("label").toString();
            QVERIFY2(parameters.valueToKey(parameter), qPrintable(label));
            QVERIFY2(table.contains(parameter), qPrintable(label));
            QVERIFY2(parameter != KorvoSynthEngine::Tempo, qPrintable(label));
            QVERIFY2(!seen.contains(parameter),
                     qPrintable(QStringLiteral("%1 and %2").arg(seen.value(parameter), label)));
            seen.insert(parameter, label);
        }
        // Every sound parameter has its control; the wheel, aftertouch,
        // pitch-bend and scale ones belong to the performance area.
        const auto performance = [](int id) {
            return (id >= KorvoSynthEngine::PitchBendDestinationOsc1 && id <= KorvoSynthEngine::PitchBendRange)
                   || (id >= KorvoSynthEngine::ModWheelFilterCutoff
                       && id <= KorvoSynthEngine::AfterTouchPitchModulation)
                   || id == KorvoSynthEngine::KeyboardScale || id == KorvoSynthEngine::KeyboardScaleCustom
                   || id == KorvoSynthEngine::Tempo;
        };
        for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
            if (!performance(it.key()))
                QVERIFY2(seen.contains(it.key()), parameters.valueToKey(it.key()));
        }
    }
};

KORVO_TEST_MAIN(tst_Documents)
#include "tst_documents.moc"
