/*
 * Runs the Korvo program from start to shutdown inside the test process and checks how it behaves
 * as a whole: exit codes, teardown order, quit signals, window setup, deferred loading and QML
 * registration. A test passes a hook to runWith, which hands it the view and the controller once
 * the window is shown. The hook reads or changes state and schedules the end of the event loop.
 * Results are copied into locals of the test function and compared after runWith returns, when the
 * view and controller no longer exist. The audio factory and listen address set in initTestCase
 * must be in place before the first run.
 */
#include "KorvoController.h"
#include "KorvoEntry.h"
#include "KorvoSynthEngine.h"
#include "KorvoTest.h"
#include "OfflineAudioEngine.h"
#include "ScreenChanger.h"
#include "ZuAudioManager.h"
#include "ZuConnectionManager.h"
#include "ZuFiles.h"
#include "ZuScreenManager.h"

#include <QHostAddress>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

#include <csignal>
#include <unistd.h>

namespace {
// Runs the whole program with a hook after the window is shown. The hook
// must end the event loop, or the run never returns.
int runWith(const KorvoShownHook& shown)
{
    // The application object keeps referring to argc and argv for its whole life, and Qt may edit
    // the array, so both are writable and outlive the call to runKorvo.
    static char name[] = "korvo";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    return runKorvo(argc, argv, shown);
}

// The hook runs before the event loop starts, and an exit() requested then would be lost. The zero
// timer delivers the request on the loop's first pass instead, so runKorvo can return the code.
void exitSoon(int code)
{
    QTimer::singleShot(0, QCoreApplication::instance(), [code] { QCoreApplication::exit(code); });
}
}

class TestKorvoEntry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The factory is static state shared by the later runs. The signal test depends on it,
        // because it casts the controller's engine to OfflineAudioEngine without a check.
        ZuAudioManager::setEngineFactory(&OfflineAudioEngine::create);
        // The controller starts the remote-control service: keep it on
        // loopback and off the real port.
        ZuConnectionManager::setListenAddress(QHostAddress::LocalHost, 0);
    }

    void exitCodeAndShutdownOrder_data()
    {
        QTest::addColumn<bool>("closeWindow");
        QTest::addColumn<int>("code");

        // The codes 3 and 255 show that the value given to exit() comes back unchanged, not
        // reduced to success or failure. The last row calls no exit(): closing the only window has
        // to end the loop by itself, with 0.
        QTest::newRow("loop quits with 0") << false << 0;
        QTest::newRow("loop exits with 3") << false << 3;
        QTest::newRow("loop exits with 255") << false << 255;
        QTest::newRow("closing the window ends the loop") << true << 0;
    }

    void exitCodeAndShutdownOrder()
    {
        QFETCH(bool, closeWindow);
        QFETCH(int, code);

        // These flags are written during shutdown, long after the hook has returned, so they live
        // in the test function and are captured by reference.
        bool controllerDestroyed = false;
        bool applicationAliveThen = false;
        bool windowGoneThen = false;
        const int result = runWith([&](QQuickView* view, KorvoController* controller) {
            // QPointer turns null when the view is destroyed. The connection below captures it by
            // value, since this local ends with the hook while the copy goes on tracking the view.
            QPointer<QQuickView> window = view;
            // destroyed is emitted from the QObject destructor, when the KorvoController part is
            // already gone. The lambda therefore touches only the flags, the application pointer
            // and the tracked window.
            QObject::connect(controller, &QObject::destroyed, [&, window] {
                controllerDestroyed = true;
                applicationAliveThen = QCoreApplication::instance() != nullptr;
                windowGoneThen = window.isNull();
            });
            if (closeWindow)
                QTimer::singleShot(0, view, [view] { view->close(); });
            else
                exitSoon(code);
        });

        // Together these checks fix the teardown order: window first, then controller, then
        // application. Both instance pointers must be null afterwards, so that the next run in
        // this process starts afresh.
        QCOMPARE(result, code);
        QVERIFY(controllerDestroyed);
        QVERIFY(applicationAliveThen);
        QVERIFY(windowGoneThen);
        QCOMPARE(QCoreApplication::instance(), nullptr);
        QCOMPARE(KorvoController::instance(), nullptr);
    }

    // A logout, Ctrl+C or a closed terminal ends the program through its
    // orderly shutdown.
    void quitSignalRunsTheShutdown_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        // The terminal that started the program is closed.
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    // The signal goes to the test process itself. Without a handler installed by the program, its
    // default action would kill the whole test run, so reaching the checks with result 0 already
    // shows that the signal became a normal quit.
    void quitSignalRunsTheShutdown()
    {
        QFETCH(int, signalNumber);

        QString statePath;
        bool streamRan = false;
        bool streamClosed = false;
        const int result = runWith([&](QQuickView*, KorvoController* controller) {
            // Removing the old file first means that a state file found after the run was written
            // by this run's shutdown.
            statePath = dataFilePath(KorvoController::StateFileName);
            QFile::remove(statePath);
            auto* audio = static_cast<OfflineAudioEngine*>(controller->audioManager()->engine());
            // The synthesizer goes once the stream is stopped, before the back end.
            QObject::connect(controller->engine(), &QObject::destroyed, [&streamClosed, audio] {
                // The flag stays false if the synthesizer is never destroyed, or if it goes while
                // the stream is running or not yet closed. Reading audio here relies on the back
                // end outliving the synthesizer.
                streamClosed = !audio->isRunning() && audio->events().contains("close");
            });
            // Guards against a hang: if the stream never starts or the signal does not end the
            // loop, the run returns 99 after five seconds and the comparison with 0 fails.
            QTimer::singleShot(5000, QCoreApplication::instance(), [] { QCoreApplication::exit(99); });
            // The stream opens once the window has drawn; then the signal.
            auto* wait = new QTimer(controller);
            QObject::connect(wait, &QTimer::timeout, controller, [&streamRan, audio, wait, signalNumber] {
                if (!audio->isRunning())
                    return;
                // Stopped before the signal is sent, so a further tick during shutdown cannot send
                // a second one.
                wait->stop();
                streamRan = true;
                ::kill(::getpid(), signalNumber);
            });
            wait->start(5);
        });

        QCOMPARE(result, 0);
        QVERIFY(streamRan);
        QVERIFY(streamClosed);
        QFile state(statePath);
        QVERIFY(state.open(QIODevice::ReadOnly));
        // Unparsable or empty content gives a null document, whose object has no selectedPatch, so
        // a truncated file fails here just like one lacking the key.
        QVERIFY(QJsonDocument::fromJson(state.readAll()).object().value("selectedPatch").isObject());
    }

    void windowShowsTheRootDocument()
    {
        // Snapshot of the values read while the program runs. Defaults such as -1, false and Null
        // differ from the expected results, so a field that was never filled in fails its check.
        // The object pointers are only compared as addresses later, never followed.
        struct Seen
        {
            bool visible = false;
            QQuickView::Status status = QQuickView::Null;
            QUrl source;
            QObject* contextController = nullptr;
            QObject* controller = nullptr;
            QObject* controllerParent = nullptr;
            bool loaded = false;
            int recordedState = -1;
            int stateAfterDeactivation = -1;
            QRect geometry;
            QRect optimal;
            QSize minimum;
            QSize maximum;
            QSizeF rootSize;
            QSize viewSize;
            int hostType = -1;
            QString organization;
            QString application;
            QString title;
        } seen;

        const int result = runWith([&](QQuickView* view, KorvoController* controller) {
            seen.visible = view->isVisible();
            seen.title = view->title();
            seen.status = view->status();
            seen.source = view->source();
            // Yields null if the property is missing or holds something other than a QObject,
            // which then differs from the controller's address.
            seen.contextController = view->rootContext()->contextProperty("controller").value<QObject*>();
            seen.controller = controller;
            seen.controllerParent = controller->parent();
            seen.loaded = controller->loaded();
            seen.recordedState = controller->applicationState();
            seen.geometry = view->geometry();
            seen.optimal = controller->screenManager()->optimalGeometry();
            seen.minimum = view->minimumSize();
            seen.maximum = view->maximumSize();
            seen.hostType = controller->audioManager()->host()->type();
            seen.organization = QCoreApplication::organizationName();
            seen.application = QCoreApplication::applicationName();

            // The application's state changes reach the controller.
            QWindowSystemInterface::handleApplicationStateChanged(Qt::ApplicationHidden);
            // The state change may only be queued, and the loop is not running yet. Flushing
            // delivers it now, so the next line reads the new state.
            QWindowSystemInterface::flushWindowSystemEvents();
            seen.stateAfterDeactivation = controller->applicationState();

            // The root item follows the window once the resize arrives.
            QTimer::singleShot(0, view, [&seen, view] {
                // Without a root item rootSize keeps its invalid default of -1 by -1, which cannot
                // match the window's size.
                if (QQuickItem* root = view->rootObject())
                    seen.rootSize = root->size();
                seen.viewSize = view->size();
                QCoreApplication::exit(0);
            });
        });

        QCOMPARE(result, 0);
        QVERIFY(seen.visible);
        // Task bars and window lists name the window.
        QCOMPARE(seen.title, QStringLiteral("Korvo"));
        QCOMPARE(seen.status, QQuickView::Ready);
        QCOMPARE(seen.source, QUrl("qrc:/qml/plugin.qml"));
        QCOMPARE(seen.contextController, seen.controller);
        QVERIFY(seen.controllerParent);
        QVERIFY(seen.loaded);
        QCOMPARE(seen.recordedState, int(Qt::ApplicationActive));
        QCOMPARE(seen.stateAfterDeactivation, int(Qt::ApplicationHidden));
        QCOMPARE(seen.geometry, seen.optimal);
        QCOMPARE(seen.minimum, QSize(800, 600));
        QCOMPARE(seen.maximum, QSize(1280, 1024));
        QCOMPARE(seen.rootSize, QSizeF(seen.viewSize));
        QCOMPARE(seen.hostType, int(ZuAudioHost::Standalone));
        QCOMPARE(seen.organization, QString("Velmora"));
        QCOMPARE(seen.application, QString("Korvo"));
    }

    // What the window hides at the start (the other performance surface, the
    // keyboard settings, the panels' other tabs) comes after its first frame;
    // what it shows is there before.
    void hiddenPartsComeAfterTheFirstFrame()
    {
        // Names are object names, searched for through the whole tree below the root. Matches are
        // appended in list order, so comparing complete lists also reveals which part is missing.
        const QStringList shown{"keyboard", "mixerAmpSet"};
        const QStringList hidden{"chorder", "keyboardSettings", "mixerDelaySet"};
        QStringList shownAtOnce;
        QStringList earlyHidden, lateHidden;
        bool framed = false;
        const int result = runWith([&](QQuickView* view, KorvoController*) {
            QObject* root = view->rootObject();
            for (const QString& name : shown)
                if (root->findChild<QObject*>(name))
                    shownAtOnce.append(name);
            for (const QString& name : hidden)
                if (root->findChild<QObject*>(name))
                    earlyHidden.append(name);
            QObject::connect(view, &QQuickWindow::frameSwapped, view, [&framed] { framed = true; });
            auto* poll = new QTimer(view);
            QObject::connect(poll, &QTimer::timeout, view, [&, root, poll] {
                // Each poll starts from an empty list. Otherwise a part found on two ticks would
                // be listed twice, as in chorder, chorder, and the list could never equal hidden.
                lateHidden.clear();
                for (const QString& name : hidden)
                    if (root->findChild<QObject*>(name))
                        lateHidden.append(name);
                if (lateHidden == hidden) {
                    poll->stop();
                    QCoreApplication::exit(0);
                }
            });
            poll->start(10);
            // Ends the run with 1 if the hidden parts have not all appeared within ten seconds.
            QTimer::singleShot(10000, view, [] { QCoreApplication::exit(1); });
        });
        QCOMPARE(result, 0);
        QCOMPARE(shownAtOnce, shown);
        QCOMPARE(earlyHidden, QStringList());
        QVERIFY(framed);
        QCOMPARE(lateHidden, hidden);
    }

    void screenChangeMovesTheWindow_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("window");

        // The window is expected centred: (1920 - 1024) / 2 = 448 and (1080 - 768) / 2 = 156. On
        // the smaller screen it takes the 800x600 minimum, giving (1366 - 800) / 2 = 283 and (768
        // - 600) / 2 = 84.
        QTest::newRow("1920x1080") << QRect(0, 0, 1920, 1080) << QRect(448, 156, 1024, 768);
        QTest::newRow("1366x768") << QRect(0, 0, 1366, 768) << QRect(283, 84, 800, 600);
    }

    void screenChangeMovesTheWindow()
    {
        QFETCH(QRect, screen);
        QFETCH(QRect, window);

        QRect seen;
        runWith([&](QQuickView* view, KorvoController*) {
            ScreenChanger::setGeometry(QGuiApplication::primaryScreen(), screen);
            // Read straight after the screen change, with no pass of the event loop between, so
            // the window has to move within the setGeometry call.
            seen = view->geometry();
            exitSoon(0);
        });
        QCOMPARE(seen, window);
    }

    // Every name QML may use, whether the entry or a constructor that ran
    // while the controller was built registered it.
    void qmlTypesAreCreatable_data()
    {
        // name is what QML writes, className what the created object reports. They often differ,
        // and one class can have two names: ChorderPreset and ZuChorderPreset both create a
        // ZuChorderPreset.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");

        QTest::newRow("MidiDevice") << "MidiDevice" << "ZuMidiDevice";
        QTest::newRow("ConnectionManager") << "ConnectionManager" << "ZuConnectionManager";
        QTest::newRow("Connection") << "Connection" << "ZuConnection";
        QTest::newRow("Patch") << "Patch" << "ZuPatch";
        QTest::newRow("PatchTag") << "PatchTag" << "ZuPatchTag";
        QTest::newRow("PatchBank") << "PatchBank" << "ZuPatchBank";
        QTest::newRow("ZuChorderPreset") << "ZuChorderPreset" << "ZuChorderPreset";
        QTest::newRow("ZuChorderKey") << "ZuChorderKey" << "ZuChorderKey";
        QTest::newRow("ZuChord") << "ZuChord" << "ZuChord";
        QTest::newRow("PatchManager") << "PatchManager" << "ZuPatchManager";
        QTest::newRow("AudioManager") << "AudioManager" << "ZuAudioManager";
        QTest::newRow("AudioDevice") << "AudioDevice" << "ZuAudioDevice";
        QTest::newRow("AudioHost") << "AudioHost" << "ZuAudioHost";
        QTest::newRow("ScreenManager") << "ScreenManager" << "ZuScreenManager";
        QTest::newRow("AbletonLink") << "AbletonLink" << "ZuAbletonLink";
        QTest::newRow("ZuMetronome") << "ZuMetronome" << "ZuMetronome";
        QTest::newRow("Controller") << "Controller" << "KorvoController";
        QTest::newRow("Settings") << "Settings" << "KorvoSettings";
        QTest::newRow("KorvoSynthEngine") << "KorvoSynthEngine" << "KorvoSynthEngine";
        QTest::newRow("ChorderPreset") << "ChorderPreset" << "ZuChorderPreset";
        QTest::newRow("ZuKeyboardKey") << "ZuKeyboardKey" << "ZuKeyboardKey";
        QTest::newRow("ZuAudioManager") << "ZuAudioManager" << "ZuAudioManager";
        QTest::newRow("ColorScheme") << "ColorScheme" << "ZuColorScheme";
        QTest::newRow("MappingManager") << "MappingManager" << "ZuMappingManager";
        QTest::newRow("ZuUserManager") << "ZuUserManager" << "ZuUserManager";
    }

    void qmlTypesAreCreatable()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);

        QString created;
        QString errors;
        runWith([&](QQuickView* view, KorvoController*) {
            QQmlComponent component(view->engine());
            component.setData(QString("import Velmora 1.0\n%1 {}\n").arg(name).toUtf8(), QUrl());
            // create() leaves ownership with the caller. Being declared after the component, the
            // object is destroyed before it, and both go when the hook returns, while the view's
            // engine still exists.
            std::unique_ptr<QObject> object(component.create());
            if (object)
                created = object->metaObject()->className();
            // Taken after create(), so it covers errors from compiling the snippet as well as from
            // building the object.
            errors = component.errorString();
            exitSoon(0);
        });
        // Checked before the class name, because a failed creation leaves created empty and the
        // error text tells why.
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
        QCOMPARE(created, className);
    }
};

// The test main creates no application object, since only one may exist at a time and each run
// brings its own.
KORVO_TEST_APPLESS_MAIN(TestKorvoEntry)
#include "tst_korvoentry.moc"
