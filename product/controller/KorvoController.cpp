#include "KorvoController.h"

#include "KorvoSettings.h"
#include "ZuAbletonLink.h"
#include "ZuAudioManager.h"
#include "ZuConnection.h"
#include "ZuMetronome.h"

#include <QQmlEngine>

namespace {
KorvoController* g_instance = nullptr;

const char kOrganization[] = "Velmora";
const char kApplication[] = "Korvo";

// The types QML needs before the root document loads, whoever builds the
// controller (the entry or a QML document).
void registerControllerQmlTypes()
{
    const char* uri = "Velmora";
    qmlRegisterType<ZuConnection>(uri, 1, 0, "Connection");
    qmlRegisterType<ZuAbletonLink>(uri, 1, 0, "AbletonLink");
    qmlRegisterType<ZuAudioManager>(uri, 1, 0, "AudioManager");
    qmlRegisterType<ZuAudioHost>(uri, 1, 0, "AudioHost");
    qmlRegisterType<ZuMetronome>(uri, 1, 0, "ZuMetronome");
}
}

KorvoController::KorvoController(QObject* parent, int hostType)
    : ZuController(parent, hostType, kOrganization, kApplication)
{
    g_instance = this;
    registerControllerQmlTypes();
    m_settings = new KorvoSettings(this, kOrganization, kApplication);
}

KorvoController::~KorvoController()
{
    // Take the stream down before the framework destructor deletes the
    // managers it may still call.
    m_audioManager->stop();
    m_audioManager->setNext(nullptr);
    if (g_instance == this)
        g_instance = nullptr;
}

KorvoController* KorvoController::instance()
{
    return g_instance;
}

KorvoSettings* KorvoController::korvoSettings() const
{
    return static_cast<KorvoSettings*>(m_settings);
}

void KorvoController::applicationStateChanged(Qt::ApplicationState state)
{
    ZuController::applicationStateChanged(state);
}

void KorvoController::setNotifications(bool)
{
}
