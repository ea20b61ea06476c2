#include "ZuTrack.h"

#include "ZuClipSlot.h"
#include "ZuMidiDevice.h"
#include "ZuMidiManager.h"
#include "ZuMidiMessage.h"
#include "ZuSong.h"
#include "ZuSongLock.h"

#include <QJsonArray>

namespace {
int typeFromPath(const QString& path)
{
    return path.isEmpty() ? 1 : path.section(QLatin1Char(','), 0, 0).toInt();
}

QString deviceName(const ZuMidiDevice* device)
{
    return device ? device->name() : QString();
}
} // namespace

ZuTrack::ZuTrack(QObject* parent, const QString& path)
    : QObject(parent)
    , m_type(typeFromPath(path))
    , m_path(path)
{
}

ZuSong* ZuTrack::song() const
{
    return qobject_cast<ZuSong*>(parent());
}

int ZuTrack::id() const
{
    ZuSong* owner = song();
    return owner ? owner->tracks().indexOf(const_cast<ZuTrack*>(this)) : -1;
}

bool ZuTrack::live() const
{
    ZuSong* owner = song();
    return owner && owner->state() == ZuSongState::Live;
}

void ZuTrack::runSongToJson()
{
    if (ZuSong* owner = song())
        owner->toJson();
}

void ZuTrack::setType(int type)
{
    m_type = type;
    emit typeChanged();
}

void ZuTrack::setName(const QString& name)
{
    m_name = name;
    runSongToJson();
    emit nameChanged();
}

void ZuTrack::setColor(const QColor& color)
{
    m_color = color;
    if (live())
        emit colorChanged();
}

void ZuTrack::setArm(bool arm)
{
    ZuSongLock lock(song());
    m_arm = arm;
    for (ZuClipSlot* slot : qAsConst(m_slots))
        ZuSongLock::notify<&ZuClipSlot::repaint>(slot);
    if (!arm) {
        releaseHeldNotes();
        setOutputMeterLeft(0.0f);
        setOutputMeterRight(0.0f);
    }
    ZuSongLock::notify<&ZuTrack::armChanged>(this);
}

void ZuTrack::setCanBeArmed(bool value)
{
    m_canBeArmed = value;
    if (live())
        emit canBeArmedChanged();
}

void ZuTrack::setSolo(bool solo)
{
    ZuSongLock lock(song());
    m_solo = solo;
    if (solo) {
        m_mute = false;
        ZuSongLock::notify<&ZuTrack::muteChanged>(this);
    }
    ZuSongLock::notify<&ZuTrack::soloChanged>(this);
}

void ZuTrack::setMute(bool mute)
{
    ZuSongLock lock(song());
    m_mute = mute;
    ZuSongLock::notify<&ZuTrack::muteChanged>(this);
}

float ZuTrack::outputMeterLeft() const
{
    ZuSongLock lock(song());
    return m_outputMeterLeft;
}

float ZuTrack::outputMeterRight() const
{
    ZuSongLock lock(song());
    return m_outputMeterRight;
}

void ZuTrack::setOutputMeterLeft(float value)
{
    ZuSongLock lock(song());
    m_outputMeterLeft = value;
    ZuSongLock::notify<&ZuTrack::outputMeterLeftChanged>(this);
}

void ZuTrack::setOutputMeterRight(float value)
{
    ZuSongLock lock(song());
    m_outputMeterRight = value;
    ZuSongLock::notify<&ZuTrack::outputMeterRightChanged>(this);
}

void ZuTrack::setVisible(bool visible)
{
    m_visible = visible;
    if (live())
        emit visibleChanged();
}

void ZuTrack::setCollapsed(bool value)
{
    m_collapsed = value;
    if (live())
        emit collapsedChanged();
}

void ZuTrack::setFoldable(bool value)
{
    m_foldable = value;
    if (live())
        emit foldableChanged();
}

void ZuTrack::setFoldState(bool value)
{
    m_foldState = value;
    if (live())
        emit foldStateChanged();
}

void ZuTrack::setVolume(float volume)
{
    ZuSongLock lock(song());
    m_volume = volume;
    ZuSongLock::notify<&ZuTrack::volumeChanged>(this);
}

void ZuTrack::setPan(float pan)
{
    m_pan = pan;
    emit panChanged();
}

void ZuTrack::setInputMidiDevice(ZuMidiDevice* device)
{
    {
        // MIDI input reads the device under the song mutex.
        ZuSongLock lock(song());
        m_inputDevice = device;
    }
    if (device)
        setSelectedInputMidiDevice(device->name());
    emit inputMidiDeviceChanged();
}

void ZuTrack::setOutputMidiDevice(ZuMidiDevice* device)
{
    {
        ZuSongLock lock(song());
        m_outputDevice = device;
    }
    if (device)
        setSelectedOutputMidiDevice(device->name());
    emit outputMidiDeviceChanged();
}

void ZuTrack::setOutputMidiChannel(int channel)
{
    {
        ZuSongLock lock(song());
        m_outputMidiChannel = channel & 0x0F;
    }
    emit outputMidiChannelChanged();
    runSongToJson();
}

void ZuTrack::setInputMidiChannel(int channel)
{
    m_inputMidiChannel = channel;
    emit inputMidiChannelChanged();
    runSongToJson();
}

void ZuTrack::setSelectedOutputMidiDevice(const QString& name)
{
    m_selectedOutputDevice = name;
    emit selectedOutputMidiDeviceChanged();
    runSongToJson();
}

void ZuTrack::setSelectedInputMidiDevice(const QString& name)
{
    m_selectedInputDevice = name;
    emit selectedInputMidiDeviceChanged();
    runSongToJson();
}

void ZuTrack::sendToOutput(int status, int data1, int data2)
{
    if (ZuMidiDevice* device = m_outputDevice.data())
        device->send(status | m_outputMidiChannel, data1, data2);
}

void ZuTrack::insertSlot(ZuClipSlot* slot, int index)
{
    if (!slot)
        return;
    ZuSongLock lock(song());
    if (index < 0 || index > m_slots.size())
        index = m_slots.size();
    m_slots.insert(index, slot);
}

void ZuTrack::removeSlot(ZuClipSlot* slot)
{
    ZuSongLock lock(song());
    m_slots.removeOne(slot);
}

ZuClipSlot* ZuTrack::slotAt(int index) const
{
    return index >= 0 && index < m_slots.size() ? m_slots.at(index) : nullptr;
}

void ZuTrack::addHeldNote(int note)
{
    ZuSongLock lock(song());
    if (!m_heldNotes.contains(note))
        m_heldNotes.append(note);
}

void ZuTrack::removeHeldNote(int note)
{
    ZuSongLock lock(song());
    m_heldNotes.removeOne(note);
}

QList<int> ZuTrack::heldNotes() const
{
    ZuSongLock lock(song());
    return m_heldNotes;
}

void ZuTrack::releaseHeldNotes()
{
    ZuSongLock lock(song());
    for (int note : qAsConst(m_heldNotes))
        sendToOutput(ZuMidiMessage::NoteOff, note, 0);
    m_heldNotes.clear();
}

void ZuTrack::updateMute(int value)
{
    ZuSong* owner = song();
    if (!live() && !m_solo) {
        setMute(value != 0);
    } else if (owner) {
        owner->setTrackMute(m_path, value != 0);
    }
}

void ZuTrack::updateSolo(int value, bool exclusive)
{
    if (!live())
        setSolo(value != 0);
    if (ZuSong* owner = song())
        owner->soloTrack(this, value != 0, exclusive);
}

void ZuTrack::toggleFoldState()
{
    m_foldState = !m_foldState;
    if (ZuSong* owner = song())
        owner->setTrackFoldState(m_path, m_foldState);
}

void ZuTrack::stop()
{
    if (ZuSong* owner = song())
        owner->stopTrackClips(this);
}

ZuTrack* ZuTrack::fromJson(ZuSong* song, const QJsonObject& object)
{
    auto* track = new ZuTrack(song, QString());
    track->m_name = object.value("name").toString();
    emit track->nameChanged();
    const QString outputName = object.value("output_midi_device").toString();
    const QString inputName = object.value("input_midi_device").toString();
    track->setSelectedOutputMidiDevice(outputName);
    track->setSelectedInputMidiDevice(inputName);

    ZuMidiManager* manager = ZuMidiManager::instance();
    if (ZuMidiDevice* device = manager ? manager->outputDeviceNamed(outputName) : nullptr) {
        track->m_outputDevice = device;
        track->setSelectedOutputMidiDevice(device->name());
        emit track->outputMidiDeviceChanged();
    }
    track->setOutputMidiChannel(object.value("output_midi_channel").toInt(0));
    if (ZuMidiDevice* device = manager ? manager->inputDeviceNamed(inputName) : nullptr) {
        track->m_inputDevice = device;
        track->setSelectedInputMidiDevice(device->name());
        emit track->inputMidiDeviceChanged();
    }
    track->setInputMidiChannel(object.value("input_midi_channel").toInt(0));

    const QJsonArray slotArray = object.value("slots").toArray();
    for (const QJsonValue& value : slotArray)
        track->m_slots.append(ZuClipSlot::fromJson(track, value.toObject()));
    return track;
}

QJsonObject ZuTrack::toJson() const
{
    QJsonArray slotArray;
    for (const ZuClipSlot* slot : m_slots)
        slotArray.append(slot->toJson());
    return QJsonObject{{"id", m_idValue},
                       {"path", m_path},
                       {"name", m_name},
                       {"color", ZuSong::colorText(m_color)},
                       {"output_midi_device", deviceName(m_outputDevice.data())},
                       {"output_midi_channel", m_outputMidiChannel},
                       {"input_midi_device", deviceName(m_inputDevice.data())},
                       {"input_midi_channel", m_inputMidiChannel},
                       {"slots", slotArray}};
}
