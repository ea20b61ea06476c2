// Runs the QtQuickTest cases of tests/qml/widgets against the real
// controller (offline audio, fake MIDI). The system browser is replaced by a
// recorder, reachable from the cases as "browser".

#include "FakeMidiBackend.h"
#include "KorvoController.h"
#include "KorvoEntry.h"
#include "OfflineAudioEngine.h"
#include "QuickTestMain.h"
#include "TestEnvironment.h"
#include "ZuConnectionManager.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>
#include <QtQuickTest>

#include <memory>

// Stands in for the system browser: remembers every URL it is asked to open.
class BrowserRecorder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList urls READ urls NOTIFY urlsChanged)

public:
    QStringList urls() const { return m_urls; }
    Q_INVOKABLE void clear()
    {
        m_urls.clear();
        emit urlsChanged();
    }

public slots:
    void open(const QUrl& url)
    {
        m_urls.append(url.toString());
        emit urlsChanged();
    }

signals:
    void urlsChanged();

private:
    QStringList m_urls;
};

class Setup : public QObject
{
    Q_OBJECT

    FakeMidiBackend m_midi;
    std::unique_ptr<KorvoController> m_controller;
    BrowserRecorder m_browser;

public slots:
    void applicationAvailable()
    {
        ZuAudioManager::setEngineFactory(&OfflineAudioEngine::create);
        ZuConnectionManager::setListenAddress(QHostAddress::LocalHost, 0);
        registerKorvoResources();
        registerKorvoQmlTypes();
        m_controller = std::make_unique<KorvoController>(nullptr, ZuAudioHost::Standalone);
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(scheme, &m_browser, "open");
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->rootContext()->setContextProperty("controller", m_controller.get());
        engine->rootContext()->setContextProperty("browser", &m_browser);
    }

    void cleanupTestCase()
    {
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(scheme);
        m_controller.reset();
    }
};

int main(int argc, char** argv)
{
    TestEnvironment environment;
    Setup setup;
    return korvoQuickTestMain(argc, argv, "widgets", KORVO_QML_TESTS, &setup);
}

#include "tst_widgets.moc"
