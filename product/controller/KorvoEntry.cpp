#include "KorvoEntry.h"

#include "KorvoController.h"
#include "KorvoPatchManager.h"
#include "KorvoSettings.h"
#include "KorvoSynthEngine.h"
#include "ZuAbletonLink.h"
#include "ZuAudioDevice.h"
#include "ZuAudioHost.h"
#include "ZuAudioManager.h"
#include "ZuChord.h"
#include "ZuChorderKey.h"
#include "ZuChorderPreset.h"
#include "ZuConnection.h"
#include "ZuConnectionManager.h"
#include "ZuFileProvider.h"
#include "ZuFramePacer.h"
#include "ZuHexagonView.h"
#include "ZuKnobView.h"
#include "ZuLFOTables.h"
#include "ZuMetronome.h"
#include "ZuMidiDevice.h"
#include "ZuPatch.h"
#include "ZuPatchBank.h"
#include "ZuPatchManager.h"
#include "ZuPatchTag.h"
#include "ZuQuitSignals.h"
#include "ZuRendererChoice.h"
#include "ZuScreenManager.h"
#include "ZuTintedImages.h"
#include "ZuWavetables.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QTimer>

#include <memory>
#include <system_error>
#include <thread>

namespace {
const char kUri[] = "Velmora";
constexpr int kMinimumWidth = 800;
constexpr int kMinimumHeight = 600;
constexpr int kMaximumWidth = 1280;
constexpr int kMaximumHeight = 1024;
// The longest the audio stream waits for the window's first frame.
constexpr int kStartHoldMs = 1000;

template <typename T>
void registerType(const char* name)
{
    qmlRegisterType<T>(kUri, 1, 0, name);
}

// Work that start-up does on a thread of its own while the main thread goes
// on; wait() before what needs it. Where no thread can start, the first
// user does the work itself.
class AheadThread
{
public:
    explicit AheadThread(void (*work)())
    {
        try {
            m_thread = std::thread(work);
        } catch (const std::system_error&) {
        }
    }
    ~AheadThread() { wait(); }
    AheadThread(const AheadThread&) = delete;
    AheadThread& operator=(const AheadThread&) = delete;

    void wait()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
};

// The oscillators' and the LFOs' tables, seven megabytes copied into place
// (mostly page faults), made while the application comes up; waited for
// before the first instrument is built.
void makeTables()
{
    ZuWavetables::instance();
    ZuLFOTables::instance();
}

// The font list: fontconfig reads its configuration and its cache of the
// system's fonts (some 25 million instructions) while the controller is
// built. The font database is safe from any thread; the window's first text
// waits for the list if it is not yet made.
void listFonts()
{
    QFontDatabase().families();
}
}

// Outside any namespace: Q_INIT_RESOURCE declares the resource's initialiser.
void registerKorvoResources()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    Q_INIT_RESOURCE(framework);
    Q_INIT_RESOURCE(product);
}

void registerKorvoQmlTypes()
{
    registerType<ZuMidiDevice>("MidiDevice");
    registerType<ZuConnectionManager>("ConnectionManager");
    registerType<ZuConnection>("Connection");
    registerType<ZuPatch>("Patch");
    registerType<ZuPatchTag>("PatchTag");
    registerType<ZuPatchBank>("PatchBank");
    registerType<ZuChorderPreset>("ZuChorderPreset");
    registerType<ZuChorderKey>("ZuChorderKey");
    registerType<ZuChord>("ZuChord");
    registerType<ZuPatchManager>("PatchManager");
    registerType<ZuAudioManager>("AudioManager");
    registerType<ZuAudioDevice>("AudioDevice");
    registerType<ZuAudioHost>("AudioHost");
    registerType<ZuScreenManager>("ScreenManager");
    registerType<ZuAbletonLink>("AbletonLink");
    registerType<ZuHexagonView>("HexagonView");
    registerType<ZuKnobView>("KnobView");
    registerType<ZuMetronome>("ZuMetronome");
    registerType<KorvoController>("Controller");
    registerType<KorvoSettings>("Settings");
    registerType<KorvoSynthEngine>("KorvoSynthEngine");
    qmlRegisterSingletonType<ZuTintedImages>(kUri, 1, 0, "TintedImages", &ZuTintedImages::create);
    // The file browser's providers are held by QML, never created there.
    qRegisterMetaType<ZuFileProvider*>("ZuFileProvider*");
    qRegisterMetaType<QQmlListProperty<ZuFileProvider>>("QQmlListProperty<ZuFileProvider>");
}

int runKorvo(int& argc, char** argv, const KorvoShownHook& shown)
{
    registerKorvoResources();
    // The bonus banks alone are a megabyte and a half of JSON: parsed while
    // the application and the controller's first parts come up.
    const ZuPatchBank::ReadAhead banks(KorvoPatchManager::builtInBankFiles());
    AheadThread tables(&makeTables);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    auto app = std::make_unique<QGuiApplication>(argc, argv);
    AheadThread fonts(&listFonts);
    const ZuRendererChoice::Renderer renderer = ZuRendererChoice::apply();
    // A logout or Ctrl+C leaves the event loop as closing the window does, so
    // the shutdown below still saves the state and closes the stream.
    auto quitSignals = std::make_unique<ZuQuitSignals>();
    QObject::connect(quitSignals.get(), &ZuQuitSignals::received, app.get(),
                     [] { QCoreApplication::quit(); });
    registerKorvoQmlTypes();

    // The interface's types load on the QML engine's own thread while the
    // controller is built, where the main thread would wait for them; the
    // root document then finds them in the engine's cache.
    auto view = std::make_unique<QQuickView>();
    {
        // The modules' plugins start on the main thread first: the engine's
        // thread would stop at each to wait for the main thread, until the
        // controller is built.
        QQmlComponent modules(view->engine());
        modules.setData("import QtQuick 2.8\nimport QtQuick.Window 2.2\nimport QtQuick.Controls 2.0\nQtObject {}\n",
                        QUrl());
    }
    const QUrl source(QStringLiteral("qrc:/qml/plugin.qml"), QUrl::TolerantMode);
    auto typesAhead = std::make_unique<QQmlComponent>(view->engine(), source, QQmlComponent::Asynchronous);

    // The controller is the application's child but is destroyed explicitly,
    // before the application, so its destructor still finds a live one.
    tables.wait();
    // Its devices open, and its stream starts, after the window's first
    // frame (or a moment after it shows, where it draws none), not on the
    // way to it.
    auto* controller = new KorvoController(app.get(), ZuAudioHost::Standalone, true);
    QObject::connect(app.get(), &QGuiApplication::applicationStateChanged, controller,
                     &KorvoController::applicationStateChanged);

    const bool softwareRenderer = renderer == ZuRendererChoice::Software
                                  || qgetenv("QT_QUICK_BACKEND") == "software";
    if (softwareRenderer)
        new ZuFramePacer(view.get());
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    // Task bars and window lists show the window by its title.
    view->setTitle(QStringLiteral("Korvo"));
    view->rootContext()->setContextProperty("controller", controller);
    auto firstFrame = std::make_shared<QMetaObject::Connection>();
    *firstFrame = QObject::connect(
        view.get(), &QQuickWindow::frameSwapped, controller,
        [controller, firstFrame] {
            QObject::disconnect(*firstFrame);
            controller->releaseStart();
        },
        Qt::QueuedConnection);
    QTimer::singleShot(kStartHoldMs, controller, &ZuController::releaseStart);
    fonts.wait();
    view->setSource(source);
    typesAhead.reset();

    ZuScreenManager* screenManager = controller->screenManager();
    view->setGeometry(screenManager->optimalGeometry());
    view->setMinimumWidth(kMinimumWidth);
    view->setMinimumHeight(kMinimumHeight);
    view->setMaximumWidth(kMaximumWidth);
    view->setMaximumHeight(kMaximumHeight);
    view->show();

    QQuickView* window = view.get();
    QObject::connect(screenManager, &ZuScreenManager::optimalGeometryChanged, window,
                     [window](const QRect& rect) { window->setGeometry(rect); }, Qt::DirectConnection);

    if (shown)
        shown(window, controller);

    const int exitCode = app->exec();

    // The interface goes first, so that no binding sees the controller's
    // managers disappear; then the controller, then the application.
    view.reset();
    delete controller;
    quitSignals.reset();
    app.reset();
    return exitCode;
}
