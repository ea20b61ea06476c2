#pragma once

#include "ZuAnalytics.h"
#include "ZuAudioKernel.h"
#include "ZuAudioManager.h"
#include "ZuConnection.h"
#include "ZuConnectionManager.h"
#include "ZuControllerBase.h"
#include "ZuFileManager.h"
#include "ZuMailManager.h"
#include "ZuMappingManager.h"
#include "ZuMidiManager.h"
#include "ZuPatchManager.h"
#include "ZuSettings.h"
#include "ZuUser.h"
#include "ZuUserManager.h"

#include <QJsonObject>
#include <QString>

// The framework controller every product controller derives from: names the
// application, creates the framework's managers as its children, exposes them
// to QML and starts audio once the interface has loaded and the application
// is active. GUI thread only.
class ZuController : public ZuControllerBase
{
    Q_OBJECT
    Q_PROPERTY(QString about READ about CONSTANT)
    Q_PROPERTY(ZuSettings* settings READ settings CONSTANT)
    Q_PROPERTY(ZuUserManager* userManager READ userManager CONSTANT)
    Q_PROPERTY(ZuMailManager* mailManager READ mailManager CONSTANT)
    Q_PROPERTY(ZuConnectionManager* connectionManager READ connectionManager CONSTANT)
    Q_PROPERTY(ZuMidiManager* midiManager READ midiManager CONSTANT)
    Q_PROPERTY(ZuAnalytics* analytics READ analytics CONSTANT)
    Q_PROPERTY(ZuAudioKernel* kernel READ kernel CONSTANT)
    Q_PROPERTY(ZuPatchManager* patchManager READ patchManager CONSTANT)
    Q_PROPERTY(ZuFileManager* fileManager READ fileManager CONSTANT)
    Q_PROPERTY(ZuMappingManager* mappingManager READ mappingManager CONSTANT)
    Q_PROPERTY(ZuAudioManager* audioManager READ audioManager CONSTANT)
    Q_PROPERTY(bool loaded READ loaded WRITE setLoaded NOTIFY loadedChanged)
    Q_PROPERTY(ZuConnection* masterConnection READ masterConnection WRITE setMasterConnection
                   NOTIFY masterConnectionChanged)

public:
    // startHeld: start-up draws the window first. While held, becoming
    // active is recorded but opens no audio stream and restores no session,
    // and the devices do not open, until releaseStart(), which does what the
    // construction and the activation would have done.
    ZuController(QObject* parent, int hostType, const QString& organizationName,
                 const QString& applicationName, bool startHeld = false);
    ~ZuController() override;

    virtual ZuSettings* settings() const;
    virtual void setLoaded(bool loaded);
    bool loaded() const { return m_loaded; }

    // The last application state taken into account, folded to 0, 1, 2 or 4.
    int applicationState() const { return m_applicationState; }

    void releaseStart();

    QString about() const { return m_about; }
    ZuUserManager* userManager() const { return m_userManager; }
    ZuMailManager* mailManager() const { return m_mailManager; }
    ZuConnectionManager* connectionManager() const { return m_connectionManager; }
    ZuMidiManager* midiManager() const { return m_midiManager; }
    ZuAnalytics* analytics() const { return m_analytics; }
    ZuAudioKernel* kernel() const { return m_kernel; }
    ZuPatchManager* patchManager() const { return m_patchManager; }
    ZuFileManager* fileManager() const { return m_fileManager; }
    ZuMappingManager* mappingManager() const { return m_mappingManager; }
    ZuAudioManager* audioManager() const { return m_audioManager; }

    ZuConnection* masterConnection() const { return m_masterConnection; }
    void setMasterConnection(ZuConnection* connection);

public slots:
    virtual void applicationStateChanged(Qt::ApplicationState state);
    virtual void logEvent(QString event);
    virtual void setNotifications(bool value);
    void editorReady() override;
    virtual void userChanged(ZuUser* user);
    virtual QJsonObject getState();
    virtual void setState(QJsonObject data);

signals:
    void loadedChanged();
    void masterConnectionChanged();
    void controlPressed(int parameter);
    void controlReleased(int parameter);
    void alert(QString message);

protected:
    // The product's constructor calls this where it would open what the
    // program plays through and is reached by (MIDI ports, audio devices,
    // the remote-control service): at once, or at the release of a start
    // held since construction.
    void openDevicesUnlessHeld();
    virtual void openDevices() {}

    bool m_loaded = false;
    int m_applicationState = Qt::ApplicationInactive;
    QString m_about;
    ZuSettings* m_settings = nullptr;
    ZuUserManager* m_userManager = nullptr;
    ZuMailManager* m_mailManager = nullptr;
    ZuConnectionManager* m_connectionManager = nullptr;
    ZuMidiManager* m_midiManager = nullptr;
    ZuAnalytics* m_analytics = nullptr;
    ZuAudioKernel* m_kernel = nullptr;
    ZuPatchManager* m_patchManager = nullptr;
    ZuFileManager* m_fileManager = nullptr;
    ZuMappingManager* m_mappingManager = nullptr;
    ZuAudioManager* m_audioManager = nullptr;
    ZuConnection* m_masterConnection = nullptr;
    ZuConnection* m_pendingConnection = nullptr;

private:
    // An alert raised before the interface has loaded waits for it: the last
    // one is delivered once loaded becomes true.
    void keepEarlyAlert(const QString& message);
    void deliverEarlyAlert();
    void startActive();

    QString m_earlyAlert;
    bool m_startHeld = false;
    bool m_startWaiting = false;
    bool m_devicesWaiting = false;
};
