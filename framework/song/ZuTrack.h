#pragma once

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "ZuMidiDevice.h"

class ZuClipSlot;
class ZuMidiDevice;
class ZuSong;

// One column of the song's grid: a clip slot per scene, and the MIDI devices
// its clips play to and record from. The devices are bound by name and held
// weakly: the MIDI manager deletes a device that vanishes, and the track
// then reads as unbound. GUI thread, except that the engine's step reads the
// devices, channels and flags and writes the meters under the song mutex,
// and MIDI input changes the held notes under it; the writers of those here
// take the song lock too.
class ZuTrack : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int id READ id)
    Q_PROPERTY(QString path READ path CONSTANT)
    Q_PROPERTY(int type READ type WRITE setType NOTIFY typeChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool arm READ arm WRITE setArm NOTIFY armChanged)
    Q_PROPERTY(bool canBeArmed READ canBeArmed WRITE setCanBeArmed NOTIFY canBeArmedChanged)
    Q_PROPERTY(bool solo READ solo WRITE setSolo NOTIFY soloChanged)
    Q_PROPERTY(bool mute READ mute WRITE setMute NOTIFY muteChanged)
    Q_PROPERTY(float outputMeterLeft READ outputMeterLeft WRITE setOutputMeterLeft NOTIFY outputMeterLeftChanged)
    Q_PROPERTY(float outputMeterRight READ outputMeterRight WRITE setOutputMeterRight NOTIFY outputMeterRightChanged)
    Q_PROPERTY(bool visible READ visible WRITE setVisible NOTIFY visibleChanged)
    Q_PROPERTY(bool collapsed READ collapsed WRITE setCollapsed NOTIFY collapsedChanged)
    Q_PROPERTY(bool foldable READ foldable WRITE setFoldable NOTIFY foldableChanged)
    Q_PROPERTY(bool foldState READ foldState WRITE setFoldState NOTIFY foldStateChanged)
    Q_PROPERTY(float volume READ volume WRITE setVolume NOTIFY volumeChanged)
    Q_PROPERTY(ZuMidiDevice* inputMidiDevice READ inputMidiDevice WRITE setInputMidiDevice NOTIFY inputMidiDeviceChanged)
    Q_PROPERTY(ZuMidiDevice* outputMidiDevice READ outputMidiDevice WRITE setOutputMidiDevice NOTIFY outputMidiDeviceChanged)
    Q_PROPERTY(int outputMidiChannel READ outputMidiChannel WRITE setOutputMidiChannel NOTIFY outputMidiChannelChanged)
    Q_PROPERTY(int inputMidiChannel READ inputMidiChannel WRITE setInputMidiChannel NOTIFY inputMidiChannelChanged)
    Q_PROPERTY(QString selectedOutputMidiDevice READ selectedOutputMidiDevice WRITE setSelectedOutputMidiDevice NOTIFY selectedOutputMidiDeviceChanged)
    Q_PROPERTY(QString selectedInputMidiDevice READ selectedInputMidiDevice WRITE setSelectedInputMidiDevice NOTIFY selectedInputMidiDeviceChanged)
    Q_PROPERTY(float pan READ pan WRITE setPan NOTIFY panChanged)

public:
    ZuTrack(QObject* parent, const QString& path);

    // The parent song; null once the track has left it.
    ZuSong* song() const;
    // The track's place in the song's track list, -1 when absent.
    int id() const;
    QString path() const { return m_path; }
    // Written as the track object's "id"; nothing sets it yet.
    int idValue() const { return m_idValue; }

    int type() const { return m_type; }
    void setType(int type);
    QString name() const { return m_name; }
    void setName(const QString& name);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    bool arm() const { return m_arm; }
    // Disarming ends every note passed through while armed.
    void setArm(bool arm);
    bool canBeArmed() const { return m_canBeArmed; }
    void setCanBeArmed(bool value);
    bool solo() const { return m_solo; }
    void setSolo(bool solo);
    bool mute() const { return m_mute; }
    void setMute(bool mute);
    float outputMeterLeft() const;
    void setOutputMeterLeft(float value);
    float outputMeterRight() const;
    void setOutputMeterRight(float value);
    bool visible() const { return m_visible; }
    void setVisible(bool visible);
    bool collapsed() const { return m_collapsed; }
    void setCollapsed(bool value);
    bool foldable() const { return m_foldable; }
    void setFoldable(bool value);
    bool foldState() const { return m_foldState; }
    void setFoldState(bool value);
    float volume() const { return m_volume; }
    void setVolume(float volume);
    float pan() const { return m_pan; }
    void setPan(float pan);

    ZuMidiDevice* inputMidiDevice() const { return m_inputDevice.data(); }
    void setInputMidiDevice(ZuMidiDevice* device);
    ZuMidiDevice* outputMidiDevice() const { return m_outputDevice.data(); }
    void setOutputMidiDevice(ZuMidiDevice* device);
    int outputMidiChannel() const { return m_outputMidiChannel; }
    // Or-ed into every status sent, so only 0..15 (the low four bits) count.
    void setOutputMidiChannel(int channel);
    int inputMidiChannel() const { return m_inputMidiChannel; }
    void setInputMidiChannel(int channel);
    QString selectedOutputMidiDevice() const { return m_selectedOutputDevice; }
    void setSelectedOutputMidiDevice(const QString& name);
    QString selectedInputMidiDevice() const { return m_selectedInputDevice; }
    void setSelectedInputMidiDevice(const QString& name);

    // Sends to the output device when one is bound; the channel is or-ed in.
    void sendToOutput(int status, int data1, int data2);

    void insertSlot(ZuClipSlot* slot, int index);
    void removeSlot(ZuClipSlot* slot);
    QList<ZuClipSlot*> slotList() const { return m_slots; }
    int slotCount() const { return m_slots.size(); }
    ZuClipSlot* slotAt(int index) const;

    void addHeldNote(int note);
    void removeHeldNote(int note);
    QList<int> heldNotes() const;
    // A note-off for every held note; the list is emptied.
    void releaseHeldNotes();

    static ZuTrack* fromJson(ZuSong* song, const QJsonObject& object);
    QJsonObject toJson() const;

public slots:
    void updateMute(int value);
    void updateSolo(int value, bool exclusive);
    void toggleFoldState();
    void stop();

signals:
    void typeChanged();
    void devicesChanged();
    void sendsChanged();
    void nameChanged();
    void colorChanged();
    void armChanged();
    void canBeArmedChanged();
    void soloChanged();
    void muteChanged();
    void outputMeterLeftChanged();
    void outputMeterRightChanged();
    void visibleChanged();
    void collapsedChanged();
    void foldableChanged();
    void foldStateChanged();
    void inputMidiDeviceChanged();
    void inputMidiChannelChanged();
    void selectedOutputMidiDeviceChanged();
    void selectedInputMidiDeviceChanged();
    void outputMidiDeviceChanged();
    void outputMidiChannelChanged();
    void volumeChanged();
    void panChanged();
    void noteOn(int note, int velocity);
    void noteOff(int note);

private:
    // The step walks the slot list in place: it holds the song mutex, and
    // the list changes only under it.
    friend class ZuSongEngine;

    bool live() const;
    void runSongToJson();

    int m_idValue = 0;
    int m_type = 1;
    bool m_arm = false;
    bool m_canBeArmed = false;
    bool m_mute = false;
    bool m_solo = false;
    bool m_visible = true;
    bool m_collapsed = false;
    bool m_foldable = false;
    bool m_foldState = false;
    float m_outputMeterLeft = 0.0f;
    float m_outputMeterRight = 0.0f;
    float m_volume = 1.0f;
    float m_pan = 0.5f;
    QString m_path;
    QColor m_color;
    QString m_name;
    QList<ZuClipSlot*> m_slots;
    QList<int> m_heldNotes;
    QPointer<ZuMidiDevice> m_inputDevice;
    QPointer<ZuMidiDevice> m_outputDevice;
    QString m_selectedInputDevice;
    QString m_selectedOutputDevice;
    int m_outputMidiChannel = 0;
    int m_inputMidiChannel = 0;
};
