#include "ZuChorder.h"

#include "ZuFiles.h"
#include "ZuMidiMessage.h"
#include "ZuMusic.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QtQml>

#include <algorithm>
#include <cmath>

namespace M = ZuMidiMessage;

namespace {

const char kChordsResource[] = ":/factory/chords.json";
const char kScalesResource[] = ":/factory/scales.json";
const char kLayoutsResource[] = ":/factory/chorder_layouts.json";
const char kPresetsResource[] = ":/factory/chorder_presets.json";
const char kLayoutsFile[] = "chorder_layouts.json";
const char kPresetsFile[] = "chorder_presets.json";

// Offsets in files are semitones; anything beyond this is not a chord and
// would only overflow the note arithmetic.
constexpr double kMaxOffset = 1024.0;

int wrapToOctave(int v)
{
    return ((v % 12) + 12) % 12;
}

bool isSmallInteger(const QJsonValue& v)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    return std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= kMaxOffset;
}

bool isPair(const QJsonValue& v)
{
    if (!v.isArray())
        return false;
    const QJsonArray a = v.toArray();
    return a.size() == 2 && isSmallInteger(a.at(0)) && isSmallInteger(a.at(1));
}

bool isPairArray(const QJsonValue& v, int requiredSize)
{
    if (!v.isArray())
        return false;
    const QJsonArray a = v.toArray();
    if (requiredSize >= 0 && a.size() != requiredSize)
        return false;
    return std::all_of(a.begin(), a.end(), [](const QJsonValue& e) { return isPair(e); });
}

bool isPreset(const QJsonValue& v)
{
    if (!v.isObject())
        return false;
    const QJsonObject preset = v.toObject();
    const QJsonValue chord = preset.value("chord");
    const QJsonValue scale = preset.value("scale");
    return chord.isObject() && isPairArray(chord.toObject().value("intervals"), -1) && scale.isObject()
           && isPairArray(scale.toObject().value("notes"), 12);
}

bool isLayout(const QJsonValue& v)
{
    if (!v.isArray())
        return false;
    const QJsonArray a = v.toArray();
    return std::all_of(a.begin(), a.end(), [](const QJsonValue& e) { return e.isString(); });
}

bool isNumberRow(const QJsonValue& v)
{
    if (!v.isArray())
        return false;
    const QJsonArray a = v.toArray();
    return std::all_of(a.begin(), a.end(), [](const QJsonValue& e) { return isSmallInteger(e); });
}

enum class TableFile { Missing, WellFormed, Malformed, Unreadable };

// A table file as its top-level object, keeping only the entries the check
// accepts. A missing, unreadable or unparsable file is an empty table;
// *status says which, and whether entries were dropped.
QJsonObject readTable(const QString& path, bool (*accept)(const QJsonValue&),
                      TableFile* status = nullptr)
{
    TableFile dummy;
    TableFile& result = status ? *status : dummy;
    QFile file(path);
    if (!file.exists()) {
        result = TableFile::Missing;
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        result = TableFile::Unreadable;
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    result = error.error == QJsonParseError::NoError && doc.isObject() ? TableFile::WellFormed
                                                                        : TableFile::Malformed;
    QJsonObject table = doc.object();
    for (auto it = table.begin(); it != table.end();) {
        if (accept(it.value())) {
            ++it;
        } else {
            qDebug() << "Skipping malformed entry" << it.key() << "in" << path;
            result = TableFile::Malformed;
            it = table.erase(it);
        }
    }
    return table;
}

bool writeTable(const QString& path, const QJsonObject& table, QString* error)
{
    return writeJsonFile(path, QJsonDocument(table), error);
}

QJsonObject merged(const QJsonObject& factory, const QJsonObject& user)
{
    QJsonObject table = factory;
    for (auto it = user.begin(); it != user.end(); ++it)
        table.insert(it.key(), it.value());
    return table;
}

QList<ZuChord::Pair> pairs(const QJsonArray& array)
{
    QList<ZuChord::Pair> list;
    for (const QJsonValue& v : array) {
        const QJsonArray p = v.toArray();
        list.append({p.at(0).toInt(), p.at(1).toInt()});
    }
    return list;
}

QJsonArray zeros()
{
    QJsonArray a;
    for (int i = 0; i < 12; ++i)
        a.append(0);
    return a;
}

bool validIndex(int index)
{
    return index >= 0 && index < 12;
}

} // namespace

ZuChorder::ZuChorder(QObject* parent)
    : QObject(parent)
{
    qmlRegisterType<ZuChorderPreset>("Velmora", 1, 0, "ChorderPreset");
    qmlRegisterType<ZuChorderKey>("Velmora", 1, 0, "ZuChorderKey");
    qmlRegisterType<ZuChord>("Velmora", 1, 0, "ZuChord");

    for (int i = 0; i < 12; ++i)
        m_notes.append(QString::fromLatin1(noteName(i)));
    for (int i = 0; i < 12; ++i)
        m_scaleOctaves.append(0);
    m_scaleModel = zeros();
    m_chordModel = zeros();
    m_chordOctavesModel = zeros();
    generatePreview();

    m_chords = readTable(kChordsResource, isNumberRow);
    applyChord(QStringLiteral("Maj"));
    m_scales = readTable(kScalesResource, isNumberRow);
    applyScale(QStringLiteral("chromatic"));

    m_userLayouts = readUserTable(userLayoutsPath(), isLayout, &m_layoutsFileBlocked);
    m_factoryLayouts = readTable(kLayoutsResource, isLayout);
    emit layoutsChanged();
    mergeLayouts();
    m_factoryPresets = readTable(kPresetsResource, isPreset);
    emit layoutsChanged();
    m_userPresets = readUserTable(userPresetsPath(), isPreset, &m_presetsFileBlocked);
    mergePresets();
    rebuildRows();
}

QString ZuChorder::userLayoutsPath()
{
    return dataFilePath(QString::fromLatin1(kLayoutsFile));
}

QString ZuChorder::userPresetsPath()
{
    return dataFilePath(QString::fromLatin1(kPresetsFile));
}

void ZuChorder::setNoteCallback(NoteCallback callback, void* userData)
{
    m_noteCallback = callback;
    m_userData = userData;
}

void ZuChorder::setLayoutPresets(const QStringList& names)
{
    m_layoutPresets = names;
    rebuildRows();
}

QQmlListProperty<ZuChorderPreset> ZuChorder::layoutModelList()
{
    return QQmlListProperty<ZuChorderPreset>(this, &m_layoutModel);
}

QQmlListProperty<ZuChorderKey> ZuChorder::previewList()
{
    return QQmlListProperty<ZuChorderKey>(this, &m_preview);
}

// --- tables ------------------------------------------------------------------

void ZuChorder::mergeLayouts()
{
    m_layouts = merged(m_factoryLayouts, m_userLayouts);
}

void ZuChorder::mergePresets()
{
    m_presets = merged(m_factoryPresets, m_userPresets);
}

QJsonObject ZuChorder::readUserTable(const QString& path, bool (*accept)(const QJsonValue&),
                                     bool* blocked)
{
    TableFile status = TableFile::Missing;
    const QJsonObject table = readTable(path, accept, &status);
    *blocked = false;
    if (status == TableFile::Missing || status == TableFile::WellFormed)
        return table;
    // Whatever is in there may be the user's only copy: keep it, and go on
    // with the entries that could be read.
    const QString aside = status == TableFile::Malformed ? keepAside(path) : QString();
    if (aside.isEmpty()) {
        *blocked = true;
        report(tr("The chorder file %1 could not be read. It will not be saved until it is fixed.").arg(path));
        return table;
    }
    report(tr("The chorder file %1 could not be read. It was kept as %2.").arg(path, aside));
    if (!table.isEmpty())
        writeUserTable(path, table, false);
    return table;
}

void ZuChorder::writeUserTable(const QString& path, const QJsonObject& table, bool blocked)
{
    // A failed write keeps the change in memory for the next save.
    QString error;
    if (blocked)
        report(tr("The chorder file %1 was not saved: it could not be read and is left untouched.").arg(path));
    else if (!writeTable(path, table, &error))
        report(tr("The chorder file %1 could not be saved: %2").arg(path, error));
}

void ZuChorder::report(const QString& message)
{
    qWarning().noquote() << message;
    // Raised while the instrument is built too: delivered from the event
    // loop, once the owner has connected.
    QMetaObject::invokeMethod(this, [this, message] { emit alert(message); }, Qt::QueuedConnection);
}

void ZuChorder::writeUserLayouts()
{
    writeUserTable(userLayoutsPath(), m_userLayouts, m_layoutsFileBlocked);
    mergeLayouts();
    emit layoutsChanged();
}

void ZuChorder::writeUserPresets()
{
    writeUserTable(userPresetsPath(), m_userPresets, m_presetsFileBlocked);
    mergePresets();
    emit presetsChanged();
}

// --- rows --------------------------------------------------------------------

void ZuChorder::rebuildRows()
{
    emit resetModel();
    m_layoutModel.clear();
    for (const QString& name : qAsConst(m_layoutPresets)) {
        const QJsonValue entry = m_presets.value(name);
        if (!entry.isObject())
            continue;
        const QJsonObject preset = entry.toObject();
        auto* row = new ZuChorderPreset(this);
        auto* chord = new ZuChord(row);
        chord->setName(preset.value("name").toString());
        chord->setScaleNotes(pairs(preset.value("scale").toObject().value("notes").toArray()));
        chord->setIntervals(pairs(preset.value("chord").toObject().value("intervals").toArray()));

        const QList<ZuChord::Pair>& scale = chord->scaleNotes();
        int p = m_melodicOffset;
        for (int i = 0; i < 12; ++i) {
            const int c = wrapToOctave(p);
            if (c < scale.size() && scale.at(c).first != 0) {
                auto* key = new ZuChorderKey(row);
                key->setLabel(QString::fromLatin1(noteName(c)));
                key->setNote(c);
                key->setOctave(scale.at(c).second);
                key->setChord(chord);
                row->append(key);
            }
            // Wrapped each step, so no offset or interval can overflow.
            p = wrapToOctave(p + wrapToOctave(m_melodicInterval));
        }
        m_layoutModel.append(row);
    }
    emit layoutModelChanged();
}

// --- playing -----------------------------------------------------------------

void ZuChorder::send(int status, int data1, int data2, int sampleOffset)
{
    if (m_noteCallback && m_userData)
        m_noteCallback(m_userData, status, data1, data2, sampleOffset);
}

void ZuChorder::playNote(int note)
{
    emit noteOn(note, kVelocity);
    send(M::NoteOn, note, kVelocity, 0);
}

void ZuChorder::releaseNote(int note)
{
    emit noteOff(note);
    send(M::NoteOff, note, 0, 1);
}

void ZuChorder::handleKeyOn(ZuChorderKey* key)
{
    if (!key)
        return;
    QList<int> notes;
    if (ZuChord* chord = key->chord()) {
        for (const ZuChord::Pair& interval : chord->intervals()) {
            const int note = m_octave + key->note() + key->octave() + interval.first + interval.second;
            if (note < 0 || note > 127)
                continue;
            notes.append(note);
            playNote(note);
        }
    }
    m_soundingNotes.insert(key, notes);
}

void ZuChorder::handleKeyOff(ZuChorderKey* key)
{
    const QList<int> taken = m_soundingNotes.take(key);
    QList<int> stillHeld;
    for (auto it = m_soundingNotes.cbegin(); it != m_soundingNotes.cend(); ++it)
        stillHeld += it.value();
    for (int note : taken)
        if (!stillHeld.contains(note))
            releaseNote(note);
}

void ZuChorder::releaseOldestPressed()
{
    handleKeyOff(m_pressedKeys.takeFirst());
}

void ZuChorder::keyOn(ZuChorderKey* key)
{
    if (m_mode == 1 || !key)
        return;
    if (!m_hold) {
        m_pressedKeys.append(key);
        handleKeyOn(key);
        return;
    }
    if (m_pressedKeys.contains(key)) {
        m_pressedKeys.removeOne(key);
        handleKeyOff(key);
        return;
    }
    m_pressedKeys.append(key);
    handleKeyOn(key);
    if (m_pressedKeys.size() > 1)
        releaseOldestPressed();
}

void ZuChorder::keyOff(ZuChorderKey* key)
{
    if (m_mode == 1 || m_hold || !key)
        return;
    m_pressedKeys.removeOne(key);
    handleKeyOff(key);
}

void ZuChorder::handleStrum(int index, bool down)
{
    if (!m_selectedKey || !m_selectedKey->chord() || index < 0)
        return;
    const QList<ZuChord::Pair> intervals = m_selectedKey->chord()->intervals();
    const int n = intervals.size();
    if (n == 0)
        return;
    const ZuChord::Pair interval = intervals.at(index % n);
    const int k = index / n;
    // Far past the top note; also keeps 12 * (k + 1) from overflowing.
    if (k > 200)
        return;
    const int note = 12 * (k + 1) + wrapToOctave(m_selectedKey->note()) + interval.first + interval.second;
    if (note < 0 || note > 127)
        return;
    if (down)
        playNote(note);
    else
        releaseNote(note);
}

void ZuChorder::setHold(bool hold)
{
    m_hold = hold;
    if (!hold) {
        while (!m_pressedKeys.isEmpty())
            releaseOldestPressed();
    }
    emit holdChanged();
}

void ZuChorder::setSelectedLayout(const QString& name)
{
    if (name == m_selectedLayout)
        return;
    m_selectedLayout = name;
    if (m_noteCallback && m_userData)
        for (int note = 0; note < 128; ++note)
            m_noteCallback(m_userData, M::NoteOff, note, 0, 0);
    m_soundingNotes.clear();
    m_pressedKeys.clear();
    m_layoutPresets.clear();
    for (const QJsonValue& v : m_layouts.value(name).toArray())
        m_layoutPresets.append(v.toString());
    rebuildRows();
    emit selectedLayoutChanged();
}

// --- plain properties --------------------------------------------------------

void ZuChorder::setPanning(bool panning)
{
    m_panning = panning;
    emit panningChanged();
}

void ZuChorder::setZoom(float zoom)
{
    m_zoom = zoom;
    emit zoomChanged();
}

void ZuChorder::setOctave(int octave)
{
    m_octave = std::clamp(octave, kMinOctave, kMaxOctave);
    emit octaveChanged();
}

void ZuChorder::setMode(int mode)
{
    m_mode = mode;
    emit modeChanged();
}

void ZuChorder::setMelodicInterval(int interval)
{
    m_melodicInterval = interval;
    rebuildRows();
    emit melodicIntervalChanged();
}

void ZuChorder::setMelodicOffset(int offset)
{
    m_melodicOffset = offset;
    rebuildRows();
    emit melodicOffsetChanged();
}

void ZuChorder::setSelectedScale(const QString& name)
{
    m_selectedScale = name;
    emit selectedScaleChanged();
}

void ZuChorder::setSelectedChord(const QString& name)
{
    m_selectedChord = name;
    emit selectedChordChanged();
}

void ZuChorder::setSelectedPreset(const QString& name)
{
    m_selectedPreset = name;
    emit selectedPresetChanged();
}

void ZuChorder::zoomIn()
{
    setZoom(m_zoom / 1.25f);
}

void ZuChorder::zoomOut()
{
    setZoom(m_zoom * 1.25f);
}

// --- editor ------------------------------------------------------------------

void ZuChorder::generatePreview()
{
    emit resetPreview();
    auto* chord = new ZuChord(this);
    chord->setName(m_selectedChord);
    QList<ZuChord::Pair> intervals;
    for (int s = 0; s < 12; ++s)
        if (m_chordModel.at(s).toInt() == 1)
            intervals.append({s, m_chordOctavesModel.at(s).toInt()});
    chord->setIntervals(intervals);
    QList<ZuChord::Pair> scale;
    for (int j = 0; j < 12; ++j)
        scale.append({m_scaleModel.at(j).toInt(), m_scaleOctaves.at(j)});
    chord->setScaleNotes(scale);

    m_preview.clear();
    for (int j = 0; j < 12; ++j) {
        if (scale.at(j).first == 0)
            continue;
        auto* key = new ZuChorderKey(this);
        key->setLabel(QString::fromLatin1(noteName(j)));
        key->setNote(j);
        key->setOctave(m_scaleOctaves.at(j));
        key->setChord(chord);
        m_preview.append(key);
    }
    emit previewChanged();
}

void ZuChorder::toggleNote(int index)
{
    if (!validIndex(index))
        return;
    m_scaleModel[index] = m_scaleModel.at(index).toInt() == 1 ? 0 : 1;
    generatePreview();
    setSelectedScale(QStringLiteral("custom"));
    emit scaleModelChanged();
}

void ZuChorder::toggleNoteOctaveDown(int index)
{
    if (!validIndex(index))
        return;
    m_scaleOctaves[index] = std::max(m_scaleOctaves.at(index) - 12, -int(kMaxOffset));
    generatePreview();
    setSelectedScale(QStringLiteral("custom"));
    emit octavesChanged();
}

void ZuChorder::toggleNoteOctaveUp(int index)
{
    if (!validIndex(index))
        return;
    m_scaleOctaves[index] = std::min(m_scaleOctaves.at(index) + 12, int(kMaxOffset));
    generatePreview();
    setSelectedScale(QStringLiteral("custom"));
    emit octavesChanged();
}

void ZuChorder::toggleInterval(int index)
{
    if (!validIndex(index))
        return;
    m_chordModel[index] = m_chordModel.at(index).toInt() == 1 ? 0 : 1;
    generatePreview();
    setSelectedChord(QStringLiteral("Custom"));
    emit chordModelChanged();
}

void ZuChorder::toggleIntervalOctave(int index)
{
    if (!validIndex(index))
        return;
    m_chordOctavesModel[index] = m_chordOctavesModel.at(index).toInt() == 0 ? -12 : 0;
    generatePreview();
    setSelectedChord(QStringLiteral("Custom"));
    emit chordOctavesModelChanged();
}

void ZuChorder::applyScale(const QString& name)
{
    if (name != QLatin1String("Custom") && m_scales.contains(name)) {
        const QJsonArray row = m_scales.value(name).toArray();
        for (int k = 0; k < row.size() && k < 12; ++k)
            m_scaleModel[k] = row.at(k).toInt();
    }
    setSelectedScale(name);
    generatePreview();
    emit scaleModelChanged();
}

void ZuChorder::applyChord(const QString& name)
{
    if (name != QLatin1String("custom")) {
        const QJsonArray semitones = m_chords.value(name).toArray();
        for (int i = 0; i < 12; ++i)
            m_chordModel[i] = semitones.contains(i) ? 1 : 0;
    }
    setSelectedChord(name);
    generatePreview();
    emit chordModelChanged();
}

void ZuChorder::togglePreset(const QString& name)
{
    setSelectedPreset(name);
    if (m_layoutPresets.contains(name))
        m_layoutPresets.removeOne(name);
    else
        m_layoutPresets.append(name);
    rebuildRows();
    emit layoutPresetsChanged();
}

void ZuChorder::savePreset(const QString& name)
{
    QJsonArray notes;
    for (int j = 0; j < 12; ++j)
        notes.append(QJsonArray{m_scaleModel.at(j).toInt(), m_scaleOctaves.at(j)});
    QJsonArray intervals;
    for (int s = 0; s < 12; ++s)
        if (m_chordModel.at(s).toInt() == 1)
            intervals.append(QJsonArray{s, m_chordOctavesModel.at(s).toInt()});
    QJsonObject preset;
    preset.insert("name", name);
    preset.insert("scale", QJsonObject{{"name", m_selectedScale}, {"notes", notes}});
    preset.insert("chord", QJsonObject{{"name", m_selectedChord}, {"intervals", intervals}});
    m_userPresets.insert(name, preset);
    writeUserPresets();
}

void ZuChorder::deletePreset(const QString& name)
{
    if (m_userPresets.contains(name)) {
        m_userPresets.remove(name);
        writeUserPresets();
    }
    if (m_layoutPresets.contains(name)) {
        m_layoutPresets.removeOne(name);
        rebuildRows();
        emit layoutPresetsChanged();
    }
}

void ZuChorder::saveLayout(const QString& name)
{
    if (m_layouts.contains(name))
        return;
    m_userLayouts.insert(name, QJsonArray::fromStringList(m_layoutPresets));
    writeUserLayouts();
}

void ZuChorder::deleteLayout(const QString& name)
{
    if (!m_userLayouts.contains(name))
        return;
    m_userLayouts.remove(name);
    writeUserLayouts();
}
