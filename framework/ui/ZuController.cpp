#include "ZuController.h"

#include "ZuAnalytics.h"
#include "ZuAudioHost.h"
#include "ZuAudioManager.h"
#include "ZuConnectionManager.h"
#include "ZuMailManager.h"
#include "ZuMappingManager.h"
#include "ZuMidiManager.h"
#include "ZuUser.h"
#include "ZuUserManager.h"

#include <QCoreApplication>
#include <QTimer>

namespace {
constexpr int kSampleRate = 44100;
constexpr int kBufferSize = 512;
}

ZuController::ZuController(QObject* parent, int hostType, const QString& organizationName,
                           const QString& applicationName, bool startHeld)
    : ZuControllerBase(parent)
    , m_startHeld(startHeld)
{
    // The two names choose the settings store and the data folder.
    QCoreApplication::setOrganizationName(organizationName);
    QCoreApplication::setApplicationName(applicationName);

    m_audioManager = new ZuAudioManager(this, hostType, kSampleRate, kBufferSize);
    m_userManager = new ZuUserManager(this);
    m_mailManager = new ZuMailManager(this);
    m_midiManager = new ZuMidiManager(this);
    m_connectionManager = new ZuConnectionManager(this);
    m_analytics = new ZuAnalytics(this);
    m_mappingManager = new ZuMappingManager(this);
    connect(m_mappingManager, &ZuMappingManager::alert, this, &ZuController::alert);

    connect(m_midiManager, &ZuMidiManager::midiTempoChanged, m_audioManager->host(),
            &ZuAudioHost::midiTempoChanged);
    // A stream that cannot open is news for the user, like a bank that
    // cannot be read.
    connect(m_audioManager, &ZuAudioManager::streamFailed, this, &ZuController::alert);
    connect(m_userManager, &ZuUserManager::userChanged, this, &ZuController::userChanged);
    // A bank that cannot be read is found while the controller is built,
    // long before a screen could show the message.
    connect(this, &ZuController::alert, this, &ZuController::keepEarlyAlert);
}

ZuController::~ZuController()
{
    // The audio manager goes first so that no stream outlives the managers it
    // may call; the rest go with their parent.
    delete m_audioManager;
    m_audioManager = nullptr;
}

ZuSettings* ZuController::settings() const
{
    return m_settings;
}

void ZuController::setLoaded(bool loaded)
{
    m_loaded = loaded;
    if (loaded)
        applicationStateChanged(Qt::ApplicationActive);
    emit loadedChanged();
    // Queued: the rest of the root document completes after its main view.
    if (loaded && !m_earlyAlert.isEmpty())
        QTimer::singleShot(0, this, &ZuController::deliverEarlyAlert);
}

void ZuController::keepEarlyAlert(const QString& message)
{
    if (!m_loaded)
        m_earlyAlert = message;
}

void ZuController::deliverEarlyAlert()
{
    if (!m_loaded || m_earlyAlert.isEmpty())
        return;
    const QString message = m_earlyAlert;
    m_earlyAlert.clear();
    emit alert(message);
}

void ZuController::applicationStateChanged(Qt::ApplicationState state)
{
    if (!m_loaded)
        return;
    int folded = int(state);
    if (folded > Qt::ApplicationInactive)
        folded = Qt::ApplicationActive;
    if (folded == m_applicationState)
        return;
    m_applicationState = folded;

    // Becoming active (re)starts audio; nothing here ever stops it.
    if (folded == Qt::ApplicationActive) {
        if (m_startHeld)
            m_startWaiting = true;
        else
            startActive();
    }
}

void ZuController::startActive()
{
    m_audioManager->start();
    m_userManager->restoreSession();
}

void ZuController::openDevicesUnlessHeld()
{
    if (m_startHeld)
        m_devicesWaiting = true;
    else
        openDevices();
}

void ZuController::releaseStart()
{
    m_startHeld = false;
    if (m_devicesWaiting) {
        m_devicesWaiting = false;
        openDevices();
    }
    if (!m_startWaiting)
        return;
    m_startWaiting = false;
    if (m_loaded && m_applicationState == Qt::ApplicationActive)
        startActive();
}

void ZuController::setMasterConnection(ZuConnection* connection)
{
    m_masterConnection = connection;
    emit masterConnectionChanged();
}

void ZuController::logEvent(QString)
{
}

void ZuController::setNotifications(bool)
{
}

void ZuController::editorReady()
{
}

void ZuController::userChanged(ZuUser*)
{
}

QJsonObject ZuController::getState()
{
    return QJsonObject();
}

void ZuController::setState(QJsonObject)
{
}
