#pragma once

#include <QObject>
#include <QString>

class ZuAudioManager;
class ZuSettings;

// Stand-in: only what the MIDI manager reaches through its controller. The
// real framework controller replaces it.
class ZuController : public QObject
{
    Q_OBJECT

public:
    ZuController(QObject* parent, int type, const QString& organisationName, const QString& applicationName);

    virtual ZuSettings* settings() const { return m_settings; }
    ZuAudioManager* audioManager() const { return m_audioManager; }

protected:
    ZuSettings* m_settings = nullptr;
    ZuAudioManager* m_audioManager = nullptr;
};
