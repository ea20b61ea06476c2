// The whole program in a real window on a private X server, playing into a
// private JACK server. Mesa draws OpenGL there on the processor, so the
// program chooses Qt Quick's software renderer; asked for OpenGL, it draws
// with that. A click on an on-screen key is
// heard in the program's JACK output at the key's pitch, and silence follows
// the release.
//
// The test runs itself twice: this process starts the two servers and then
// the program (itself again, with KORVO_PROGRAM_UNDER_TEST set), whose test
// entry hook clicks and listens.
#include "JackDummyServer.h"
#include "JackListener.h"
#include "KorvoController.h"
#include "KorvoEntry.h"
#include "TestEnvironment.h"
#include "XvfbServer.h"
#include "ZuAudioEngine.h"
#include "ZuAudioManager.h"
#include "ZuConnectionManager.h"
#include "ZuSettings.h"

#include <QHostAddress>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QTimer>
#include <QtTest>

#include <cmath>

namespace {
const char kProgramFlag[] = "KORVO_PROGRAM_UNDER_TEST";
// The renderer the program is asked for ("" for its own choice), and the
// one it must draw with.
const char kAskedRenderer[] = "KORVO_TEST_ASKED_RENDERER";
const char kExpectedRenderer[] = "KORVO_TEST_EXPECTED_RENDERER";
// A3; the first voice's drift and oscillator 1's fine offset lift it as
// they lift A4 to 440.674 Hz.
constexpr int kNote = 57;
constexpr double kHeardPitch = 440.674 / 2.0;
constexpr int kWindow = 2048;

// Delegates of a repeater are items of the scene, not QObject children.
QQuickItem* findItem(QQuickItem* item, const QString& name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}
}

// Runs inside the program, once its window is shown.
class ProgramUnderTest : public QObject
{
    Q_OBJECT

public:
    ProgramUnderTest(QQuickView* view, KorvoController* controller)
        : m_view(view), m_controller(controller)
    {
    }

    // A left button event straight to the window: the program runs on a
    // QGuiApplication, and QtTest's mouse helpers take the application for a
    // widgets one when the widgets module is in the build.
    void click(QEvent::Type type, const QPoint& point)
    {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent event(type, point, m_view->mapToGlobal(point), Qt::LeftButton, buttons, Qt::NoModifier);
        QGuiApplication::sendEvent(m_view, &event);
        QCoreApplication::processEvents();
    }

private slots:
    void clickedKeyIsHeard()
    {
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        QVERIFY(QTest::qWaitForWindowExposed(m_view));
        QTRY_VERIFY(m_controller->loaded());
        const bool software = m_view->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
        QCOMPARE(QString(software ? "software" : "opengl"), QString::fromLatin1(qgetenv(kExpectedRenderer)));
        ZuAudioManager* audio = m_controller->audioManager();
        QTRY_VERIFY_WITH_TIMEOUT(audio->engine()->isRunning(), 10000);
        QCOMPARE(m_controller->settings()->property("selectedPlaygroundMode").toInt(), 0);

        JackListener listener;
        QVERIFY(listener.open());
        QVERIFY(listener.connectTo("RtApiJack:.*"));
        const int rate = audio->activeSampleRate();

        QQuickItem* key = findItem(m_view->rootObject(), QString("key%1").arg(kNote));
        QVERIFY(key);
        QTRY_VERIFY(key->isVisible());
        const QPoint point = key->mapToScene(QPointF(key->width() / 2, key->height() / 3)).toPoint();
        QVERIFY2(QRect(QPoint(0, 0), m_view->size()).contains(point), "the key is outside the window");

        QTRY_VERIFY_WITH_TIMEOUT(listener.captured() > rate / 2, 20000);
        QVERIFY(rms(listener.leftRange(listener.captured() - kWindow, kWindow)) < 1e-4);

        click(QEvent::MouseButtonPress, point);
        const int pressedAt = listener.captured();
        int heardAt = -1;
        for (int attempt = 0; attempt < 200 && heardAt < 0; ++attempt) {
            QTest::qWait(20);
            const int now = listener.captured();
            if (now - pressedAt > kWindow && rms(listener.leftRange(now - kWindow, kWindow)) > 1e-3)
                heardAt = now;
        }
        QVERIFY2(heardAt >= 0, "the key was not heard");

        // The key is drawn pressed, in the highlight colour.
        const QColor drawn = m_view->grabWindow().pixelColor(point);
        const QColor highlight = m_controller->settings()->highlightColor();
        QVERIFY2(std::abs(drawn.red() - highlight.red()) <= 2 && std::abs(drawn.green() - highlight.green()) <= 2
                     && std::abs(drawn.blue() - highlight.blue()) <= 2,
                 qPrintable(drawn.name() + " is not " + highlight.name()));

        // Half a second for the envelope to settle, then a second to listen to.
        const int settle = rate / 2;
        QTRY_VERIFY_WITH_TIMEOUT(listener.captured() >= heardAt + settle + rate, 20000);
        const double pitch = heardPitch(listener.leftRange(heardAt + settle, rate), rate);
        QVERIFY2(std::fabs(pitch - kHeardPitch) < 0.3, qPrintable(QString::number(pitch, 'f', 3)));

        click(QEvent::MouseButtonRelease, point);
        bool silent = false;
        for (int attempt = 0; attempt < 500 && !silent; ++attempt) {
            QTest::qWait(20);
            const int now = listener.captured();
            silent = rms(listener.leftRange(now - kWindow, kWindow)) < 1e-4;
        }
        QVERIFY2(silent, "the note went on after the release");
        listener.close();
    }

private:
    QQuickView* m_view;
    KorvoController* m_controller;
};

class tst_KorvoKeyboardJack : public QObject
{
    Q_OBJECT

private slots:
    void clickedKeyIsHeard_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("mesaToldSoftware");
        QTest::addColumn<QString>("expected");
        // Told or not, Mesa draws on the processor here: Xvfb offers no
        // way to a graphics driver.
        QTest::newRow("the program's choice, Mesa told") << "" << true << "software";
        QTest::newRow("the program's choice, Mesa not told") << "" << false << "software";
        QTest::newRow("OpenGL asked for") << "opengl" << true << "opengl";
    }

    void clickedKeyIsHeard()
    {
        QFETCH(QString, asked);
        QFETCH(bool, mesaToldSoftware);
        QFETCH(QString, expected);
        if (!JackDummyServer::available())
            QSKIP("jackd is not installed");
        if (!XvfbServer::available())
            QSKIP("Xvfb is not installed");
        XvfbServer display;
        QVERIFY2(display.start(), qPrintable(display.errorString()));
        JackDummyServer jack;
        QVERIFY2(jack.start(44100, 256), qPrintable(jack.errorString()));

        // The server's name is in this process's environment now.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kProgramFlag, "1");
        environment.insert("DISPLAY", display.display());
        environment.insert("QT_QPA_PLATFORM", "xcb");
        if (mesaToldSoftware)
            environment.insert("LIBGL_ALWAYS_SOFTWARE", "1");
        else
            environment.remove("LIBGL_ALWAYS_SOFTWARE");
        environment.insert(kAskedRenderer, asked);
        environment.insert(kExpectedRenderer, expected);
        // Under the address sanitizer the window's process loads the system's
        // OpenGL driver, which keeps a few allocations past its unloading
        // (nothing can name them then); leaks stay checked in this process.
        if (environment.contains("ASAN_OPTIONS"))
            environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");

        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(program.waitForStarted(10000));
        QVERIFY2(program.waitForFinished(240000), "the program did not finish");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        jack.stop();
        display.stop();
    }
};

int main(int argc, char** argv)
{
    JackDummyServer::enterPrivateShm(argc, argv);
    TestEnvironment environment;
    if (qEnvironmentVariableIsSet(kProgramFlag)) {
        // The window is drawn as the program chooses, or as it is asked.
        if (qEnvironmentVariableIsEmpty(kAskedRenderer))
            qunsetenv("QT_QUICK_BACKEND");
        else
            qputenv("QT_QUICK_BACKEND", qgetenv(kAskedRenderer));
        TestEnvironment::useRealBackends();
        ZuConnectionManager::setListenAddress(QHostAddress::LocalHost, 0);
        int result = 1;
        const int exitCode = runKorvo(argc, argv, [&](QQuickView* view, KorvoController* controller) {
            QTimer::singleShot(0, controller, [&, view, controller] {
                ProgramUnderTest test(view, controller);
                result = QTest::qExec(&test, argc, argv);
                QCoreApplication::quit();
            });
        });
        return result != 0 ? result : exitCode;
    }
    QCoreApplication app(argc, argv);
    tst_KorvoKeyboardJack test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_korvokeyboardjack.moc"
