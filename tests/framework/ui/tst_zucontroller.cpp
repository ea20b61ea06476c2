#include "KorvoTest.h"
#include "OfflineAudioEngine.h"
#include "ZuAnalytics.h"
#include "ZuAudioHost.h"
#include "ZuAudioManager.h"
#include "ZuConnectionManager.h"
#include "ZuController.h"
#include "ZuMailManager.h"
#include "ZuMappingManager.h"
#include "ZuMidiManager.h"
#include "ZuScreenManager.h"
#include "ZuUserManager.h"

#include <QPointer>
#include <QSignalSpy>

#include <memory>

namespace {
// Counts every start the controller asks for, running stream or not.
class CountingEngine : public OfflineAudioEngine
{
public:
    using OfflineAudioEngine::OfflineAudioEngine;
    bool start() override
    {
        ++starts;
        return OfflineAudioEngine::start();
    }
    void stop() override
    {
        ++stops;
        OfflineAudioEngine::stop();
    }
    static ZuAudioEngine* create(ZuAudioManager* manager) { return new CountingEngine(manager); }

    int starts = 0;
    int stops = 0;
};

using States = QVector<int>;
}

class TestZuController : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ZuController> makeController(bool startHeld = false)
    {
        auto controller =
            std::make_unique<ZuController>(nullptr, ZuAudioHost::Standalone, "Velmora", "Korvo", startHeld);
        // Without a capability the audio manager never reaches its back end.
        controller->audioManager()->setCapabilities(ZuAudioManager::AudioOutput);
        return controller;
    }
    static CountingEngine* engineOf(ZuController* controller)
    {
        return static_cast<CountingEngine*>(controller->audioManager()->engine());
    }
    static void report(ZuController* controller, const States& states)
    {
        for (int state : states)
            controller->applicationStateChanged(Qt::ApplicationState(state));
    }

private slots:
    void initTestCase()
    {
        ZuAudioManager::setEngineFactory(&CountingEngine::create);
    }

    void constructionNamesTheApplication()
    {
        QCoreApplication::setOrganizationName("other");
        QCoreApplication::setApplicationName("other");
        auto controller = std::make_unique<ZuController>(nullptr, ZuAudioHost::Hosted, "Velmora", "Korvo");
        QCOMPARE(QCoreApplication::organizationName(), QString("Velmora"));
        QCOMPARE(QCoreApplication::applicationName(), QString("Korvo"));
        QCOMPARE(controller->audioManager()->host()->type(), int(ZuAudioHost::Hosted));
        QCOMPARE(controller->audioManager()->sampleRate(), 44100);
        QCOMPARE(controller->audioManager()->bufferSize(), 512);
        QCOMPARE(controller->applicationState(), int(Qt::ApplicationInactive));
        QVERIFY(!controller->loaded());
    }

    void managersAreConstantChildren_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("className");

        QTest::newRow("screenManager") << "screenManager" << "ZuScreenManager";
        QTest::newRow("audioManager") << "audioManager" << "ZuAudioManager";
        QTest::newRow("userManager") << "userManager" << "ZuUserManager";
        QTest::newRow("mailManager") << "mailManager" << "ZuMailManager";
        QTest::newRow("midiManager") << "midiManager" << "ZuMidiManager";
        QTest::newRow("connectionManager") << "connectionManager" << "ZuConnectionManager";
        QTest::newRow("analytics") << "analytics" << "ZuAnalytics";
        QTest::newRow("mappingManager") << "mappingManager" << "ZuMappingManager";
        // Filled in by the product controller, or never.
        QTest::newRow("settings") << "settings" << "";
        QTest::newRow("kernel") << "kernel" << "";
        QTest::newRow("patchManager") << "patchManager" << "";
        QTest::newRow("fileManager") << "fileManager" << "";
        QTest::newRow("masterConnection") << "masterConnection" << "";
    }

    void managersAreConstantChildren()
    {
        QFETCH(QString, property);
        QFETCH(QString, className);

        auto controller = makeController();
        const QMetaProperty meta =
            controller->metaObject()->property(controller->metaObject()->indexOfProperty(qPrintable(property)));
        QVERIFY(meta.isValid());
        QObject* object = controller->property(qPrintable(property)).value<QObject*>();
        if (className.isEmpty()) {
            QVERIFY(!object);
            return;
        }
        QVERIFY(meta.isConstant());
        QVERIFY(object);
        QCOMPARE(QString(object->metaObject()->className()), className);
        QCOMPARE(object->parent(), controller.get());
    }

    void destructionTakesTheManagers()
    {
        auto controller = makeController();
        QPointer<QObject> audio = controller->audioManager();
        QPointer<QObject> midi = controller->midiManager();
        QPointer<QObject> screen = controller->screenManager();
        controller.reset();
        QVERIFY(!audio);
        QVERIFY(!midi);
        QVERIFY(!screen);
        QCOMPARE(ZuAudioManager::instance(), nullptr);
    }

    void midiClockTempoReachesTheHost()
    {
        auto controller = makeController();
        ZuAudioHost* host = controller->audioManager()->host();
        host->setClockSource(ZuAudioHost::MidiClock);
        emit controller->midiManager()->midiTempoChanged(93.5);
        QCOMPARE(host->tempo(), 93.5);
    }

    void applicationStateFolding_data()
    {
        QTest::addColumn<States>("beforeLoading");
        QTest::addColumn<States>("afterLoading");
        QTest::addColumn<int>("starts");
        QTest::addColumn<int>("recorded");

        const int suspended = Qt::ApplicationSuspended, hidden = Qt::ApplicationHidden,
                  inactive = Qt::ApplicationInactive, active = Qt::ApplicationActive;

        QTest::newRow("loading alone starts audio") << States{} << States{} << 1 << active;
        QTest::newRow("states before loading leave no trace")
            << States{active, hidden, suspended} << States{} << 1 << active;
        QTest::newRow("active again changes nothing") << States{} << States{active, active} << 1 << active;
        QTest::newRow("inactive then active starts again") << States{} << States{inactive, active} << 2 << active;
        QTest::newRow("hidden then active starts again") << States{} << States{hidden, active} << 2 << active;
        QTest::newRow("suspended, hidden, active") << States{} << States{suspended, hidden, active} << 2 << active;
        QTest::newRow("two round trips") << States{} << States{inactive, active, hidden, active} << 3 << active;
        QTest::newRow("hidden is recorded") << States{} << States{hidden} << 1 << hidden;
        QTest::newRow("values above active fold into active") << States{} << States{inactive, 8} << 2 << active;
        QTest::newRow("above active right after loading") << States{} << States{8} << 1 << active;
    }

    void applicationStateFolding()
    {
        QFETCH(States, beforeLoading);
        QFETCH(States, afterLoading);
        QFETCH(int, starts);
        QFETCH(int, recorded);

        auto controller = makeController();
        CountingEngine* engine = engineOf(controller.get());
        report(controller.get(), beforeLoading);
        QCOMPARE(engine->starts, 0);
        QCOMPARE(controller->applicationState(), int(Qt::ApplicationInactive));

        controller->setLoaded(true);
        report(controller.get(), afterLoading);
        QCOMPARE(engine->starts, starts);
        QCOMPARE(controller->applicationState(), recorded);
        // No state ever stops audio.
        QCOMPARE(engine->stops, 0);
    }

    // The program holds the start while its window draws its first frame:
    // the stream opens at the release, once, and only if still active.
    void heldStartOpensAudioAtTheRelease_data()
    {
        QTest::addColumn<States>("whileHeld");
        QTest::addColumn<int>("starts");
        QTest::newRow("active") << States{} << 1;
        QTest::newRow("active again") << States{Qt::ApplicationInactive, Qt::ApplicationActive} << 1;
        QTest::newRow("hidden meanwhile") << States{Qt::ApplicationHidden} << 0;
    }

    void heldStartOpensAudioAtTheRelease()
    {
        QFETCH(States, whileHeld);
        QFETCH(int, starts);
        auto controller = makeController(true);
        CountingEngine* engine = engineOf(controller.get());
        controller->setLoaded(true);
        report(controller.get(), whileHeld);
        QCOMPARE(engine->starts, 0);
        controller->releaseStart();
        QCOMPARE(engine->starts, starts);
        controller->releaseStart();
        QCOMPARE(engine->starts, starts);
        // Released, the controller follows the application as ever.
        report(controller.get(), {Qt::ApplicationInactive, Qt::ApplicationActive});
        QCOMPARE(engine->starts, starts + 1);
    }

    void loadedAlwaysNotifies()
    {
        auto controller = makeController();
        CountingEngine* engine = engineOf(controller.get());
        QSignalSpy loaded(controller.get(), &ZuController::loadedChanged);

        QVERIFY(controller->setProperty("loaded", true));
        QVERIFY(controller->setProperty("loaded", true));
        QCOMPARE(loaded.count(), 2);
        QCOMPARE(engine->starts, 1);

        // Unloaded, the controller ignores the application again.
        QVERIFY(controller->setProperty("loaded", false));
        QCOMPARE(loaded.count(), 3);
        report(controller.get(), {Qt::ApplicationInactive, Qt::ApplicationActive});
        QCOMPARE(engine->starts, 1);
        QCOMPARE(controller->applicationState(), int(Qt::ApplicationActive));
    }

    void masterConnectionAlwaysNotifies()
    {
        auto controller = makeController();
        QSignalSpy changed(controller.get(), &ZuController::masterConnectionChanged);
        controller->setMasterConnection(nullptr);
        controller->setMasterConnection(nullptr);
        QCOMPARE(changed.count(), 2);
    }

    void frameworkHooksAreEmpty()
    {
        auto controller = makeController();
        controller->setState(QJsonObject{{"selectedPatch", QJsonObject{{"id", "x"}}}});
        QCOMPARE(controller->getState(), QJsonObject());
    }
};

KORVO_TEST_MAIN(TestZuController)
#include "tst_zucontroller.moc"
