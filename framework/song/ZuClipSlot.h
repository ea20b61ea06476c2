#pragma once

#include "ZuClip.h"

#include <QColor>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

class ZuTrack;

// One cell of the song's grid: it belongs to a track and stands in the row
// of one scene, and may hold one clip. GUI thread, except that the engine's
// step writes the launch flags under the song mutex; the launch flags and
// the clip are read and written here under the song lock too.
class ZuClipSlot : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ZuTrack* track READ track CONSTANT)
    Q_PROPERTY(ZuClip* clip READ clip WRITE setClip NOTIFY clipChanged)
    Q_PROPERTY(bool controlsOtherClips READ controlsOtherClips WRITE setControlsOtherClips NOTIFY controlsOtherClipsChanged)
    Q_PROPERTY(bool hasClip READ hasClip WRITE setHasClip NOTIFY hasClipChanged)
    Q_PROPERTY(bool hasStopButton READ hasStopButton WRITE setHasStopButton NOTIFY hasStopButtonChanged)
    Q_PROPERTY(bool playing READ playing WRITE setPlaying NOTIFY playingChanged)
    Q_PROPERTY(bool recording READ recording WRITE setRecording NOTIFY recordingChanged)
    Q_PROPERTY(bool triggered READ triggered WRITE setTriggered NOTIFY triggeredChanged)
    Q_PROPERTY(bool pressed READ pressed WRITE setPressed NOTIFY pressedChanged)
    Q_PROPERTY(QColor color READ color NOTIFY colorChanged)

public:
    ZuClipSlot(QObject* parent, const QString& path);
    ~ZuClipSlot() override;

    // The parent track; null once the slot has left it.
    ZuTrack* track() const;
    QString path() const { return m_path; }
    // The last comma-separated field of the path; 0 when not a number.
    int index() const { return m_index; }
    // This slot's place in its track's slot list, -1 when absent.
    int position() const;

    ZuClip* clip() const;
    void setClip(ZuClip* clip);
    bool controlsOtherClips() const { return m_controlsOtherClips; }
    void setControlsOtherClips(bool value);
    bool hasClip() const;
    void setHasClip(bool value);
    bool hasStopButton() const { return m_hasStopButton; }
    void setHasStopButton(bool value);
    bool playing() const { return m_playing; }
    void setPlaying(bool value);
    bool recording() const { return m_recording; }
    void setRecording(bool value);
    bool triggered() const;
    void setTriggered(bool value);
    bool pressed() const { return m_pressed; }
    void setPressed(bool value);
    bool stopPending() const;
    void setStopPending(bool pending);
    // Drops a launch or stop request without giving the slot a clip, as the
    // triggered writer would: what the engine's step does for an empty slot.
    void cancelLaunch();

    QColor color() const;

    static ZuClipSlot* fromJson(ZuTrack* track, const QJsonObject& object);
    QJsonObject toJson() const;

    Q_INVOKABLE void createClip();
    Q_INVOKABLE void deleteClip();

public slots:
    void fire();
    void stop();

signals:
    void hasClipChanged();
    void hasStopButtonChanged();
    void playingChanged();
    void recordingChanged();
    void triggeredChanged();
    void clipChanged();
    void controlsOtherClipsChanged();
    void colorChanged();
    void pressedChanged();
    void repaint();

private:
    // The step reads the flags directly: it holds the song mutex already.
    friend class ZuSongEngine;

    int m_index = 0;
    bool m_controlsOtherClips = false;
    bool m_hasClip = false;
    bool m_hasStopButton = true;
    bool m_playing = false;
    bool m_recording = false;
    bool m_triggered = false;
    bool m_pressed = false;
    bool m_stopPending = false;
    QString m_path;
    // Weak: QML may hand in a clip that another owner deletes.
    QPointer<ZuClip> m_clip;
};
