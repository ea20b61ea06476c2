#pragma once

#include "ZuChord.h"
#include "ZuChorderKey.h"
#include "ZuChorderPreset.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QStringList>

// The chord pad: rows of hexagonal keys, one row per chorder preset, each key
// playing the preset's chord on one pitch class of its scale. Also the
// editor of chords, scales, presets and layouts, with a live preview. Every
// note goes out as a signal and through the note callback. GUI thread only.
//
// Superseded rows, keys and chords stay children of the chorder, so the
// selected key and the held keys never dangle.
class ZuChorder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QJsonObject layouts READ layouts NOTIFY layoutsChanged)
    Q_PROPERTY(QString selectedLayout READ selectedLayout WRITE setSelectedLayout NOTIFY selectedLayoutChanged)
    Q_PROPERTY(QQmlListProperty<ZuChorderPreset> layoutModel READ layoutModelList NOTIFY layoutModelChanged)
    Q_PROPERTY(QStringList notes READ notes CONSTANT)
    Q_PROPERTY(QJsonObject scales READ scales CONSTANT)
    Q_PROPERTY(QJsonArray scaleModel READ scaleModel NOTIFY scaleModelChanged)
    Q_PROPERTY(QString selectedScale READ selectedScale WRITE setSelectedScale NOTIFY selectedScaleChanged)
    Q_PROPERTY(QJsonObject chords READ chords NOTIFY chordsChanged)
    Q_PROPERTY(QJsonArray chordModel READ chordModel NOTIFY chordModelChanged)
    Q_PROPERTY(QJsonArray chordOctavesModel READ chordOctavesModel NOTIFY chordOctavesModelChanged)
    Q_PROPERTY(QString selectedChord READ selectedChord WRITE setSelectedChord NOTIFY selectedChordChanged)
    Q_PROPERTY(QJsonObject presets READ presets NOTIFY presetsChanged)
    Q_PROPERTY(QString selectedPreset READ selectedPreset WRITE setSelectedPreset NOTIFY selectedPresetChanged)
    Q_PROPERTY(QStringList layoutPresets READ layoutPresets NOTIFY layoutPresetsChanged)
    Q_PROPERTY(QQmlListProperty<ZuChorderKey> preview READ previewList NOTIFY previewChanged)
    Q_PROPERTY(bool hold READ hold WRITE setHold NOTIFY holdChanged)
    Q_PROPERTY(bool panning READ panning WRITE setPanning NOTIFY panningChanged)
    Q_PROPERTY(float zoom READ zoom WRITE setZoom NOTIFY zoomChanged)
    Q_PROPERTY(int octave READ octave WRITE setOctave NOTIFY octaveChanged)
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(int melodicInterval READ melodicInterval WRITE setMelodicInterval NOTIFY melodicIntervalChanged)
    Q_PROPERTY(int melodicOffset READ melodicOffset WRITE setMelodicOffset NOTIFY melodicOffsetChanged)
    Q_PROPERTY(ZuChorderKey* selectedKey READ selectedKey WRITE setSelectedKey NOTIFY selectedKeyChanged)

public:
    using NoteCallback = void (*)(void* userData, int status, int data1, int data2, int sampleOffset);

    static constexpr int kVelocity = 100;
    static constexpr int kMinOctave = 24;
    static constexpr int kMaxOctave = 96;

    explicit ZuChorder(QObject* parent = nullptr);

    void setNoteCallback(NoteCallback callback, void* userData);
    NoteCallback noteCallback() const { return m_noteCallback; }
    void* noteCallbackUserData() const { return m_userData; }
    // Replaces the row presets and rebuilds the rows.
    void setLayoutPresets(const QStringList& names);

    QJsonObject layouts() const { return m_layouts; }
    QJsonObject factoryLayouts() const { return m_factoryLayouts; }
    QJsonObject userLayouts() const { return m_userLayouts; }
    QString selectedLayout() const { return m_selectedLayout; }
    void setSelectedLayout(const QString& name);
    QQmlListProperty<ZuChorderPreset> layoutModelList();
    const QList<ZuChorderPreset*>& layoutModel() const { return m_layoutModel; }
    QStringList notes() const { return m_notes; }
    QJsonObject scales() const { return m_scales; }
    QJsonArray scaleModel() const { return m_scaleModel; }
    QList<int> scaleOctaves() const { return m_scaleOctaves; }
    QString selectedScale() const { return m_selectedScale; }
    void setSelectedScale(const QString& name);
    QJsonObject chords() const { return m_chords; }
    QJsonArray chordModel() const { return m_chordModel; }
    QJsonArray chordOctavesModel() const { return m_chordOctavesModel; }
    QString selectedChord() const { return m_selectedChord; }
    void setSelectedChord(const QString& name);
    QJsonObject presets() const { return m_presets; }
    QJsonObject factoryPresets() const { return m_factoryPresets; }
    QJsonObject userPresets() const { return m_userPresets; }
    QString selectedPreset() const { return m_selectedPreset; }
    void setSelectedPreset(const QString& name);
    QStringList layoutPresets() const { return m_layoutPresets; }
    QQmlListProperty<ZuChorderKey> previewList();
    const QList<ZuChorderKey*>& preview() const { return m_preview; }
    const QList<ZuChorderKey*>& pressedKeys() const { return m_pressedKeys; }

    bool hold() const { return m_hold; }
    void setHold(bool hold);
    bool panning() const { return m_panning; }
    void setPanning(bool panning);
    float zoom() const { return m_zoom; }
    void setZoom(float zoom);
    int octave() const { return m_octave; }
    void setOctave(int octave);
    int mode() const { return m_mode; }
    void setMode(int mode);
    int melodicInterval() const { return m_melodicInterval; }
    void setMelodicInterval(int interval);
    int melodicOffset() const { return m_melodicOffset; }
    void setMelodicOffset(int offset);

    // Where the user's own layouts and presets are kept.
    static QString userLayoutsPath();
    static QString userPresetsPath();

public slots:
    void keyOn(ZuChorderKey* key);
    void keyOff(ZuChorderKey* key);
    void handleKeyOn(ZuChorderKey* key);
    void handleKeyOff(ZuChorderKey* key);
    void handleStrum(int index, bool down);
    void saveLayout(const QString& name);
    void deleteLayout(const QString& name);
    void savePreset(const QString& name);
    void deletePreset(const QString& name);
    void zoomIn();
    void zoomOut();
    void generatePreview();
    void toggleNote(int index);
    void toggleNoteOctaveDown(int index);
    void toggleNoteOctaveUp(int index);
    void toggleInterval(int index);
    void toggleIntervalOctave(int index);
    void applyScale(const QString& name);
    void applyChord(const QString& name);
    void togglePreset(const QString& name);
    ZuChorderKey* selectedKey() const { return m_selectedKey; }
    void setSelectedKey(ZuChorderKey* key) { m_selectedKey = key; }

signals:
    void layoutsChanged();
    void selectedLayoutChanged();
    void layoutModelChanged();
    void scaleModelChanged();
    void selectedScaleChanged();
    void chordsChanged();
    void chordModelChanged();
    void chordOctavesModelChanged();
    void selectedChordChanged();
    void presetsChanged();
    void selectedPresetChanged();
    void layoutPresetsChanged();
    // A user file that could not be read or written.
    void alert(const QString& message);
    void previewChanged();
    void holdChanged();
    void panningChanged();
    void zoomChanged();
    void octaveChanged();
    void modeChanged();
    void melodicIntervalChanged();
    void melodicOffsetChanged();
    void selectedKeyChanged();
    void selectedChordsChanged();
    void scalesLabelsChanged();
    void chordsLabelsChanged();
    void resetModel();
    void resetPreview();
    void octavesChanged();
    void noteOn(int note, int velocity);
    void noteOff(int note);

private:
    void rebuildRows();
    void mergeLayouts();
    void mergePresets();
    void writeUserLayouts();
    void writeUserPresets();
    QJsonObject readUserTable(const QString& path, bool (*accept)(const QJsonValue&), bool* blocked);
    void writeUserTable(const QString& path, const QJsonObject& table, bool blocked);
    void report(const QString& message);
    void send(int status, int data1, int data2, int sampleOffset);
    void playNote(int note);
    void releaseNote(int note);
    void releaseOldestPressed();

    NoteCallback m_noteCallback = nullptr;
    void* m_userData = nullptr;
    bool m_hold = false;
    bool m_panning = false;
    float m_zoom = 1.5f;
    int m_octave = 48;
    int m_mode = 0;
    int m_melodicInterval = 7;
    int m_melodicOffset = 1;
    QStringList m_notes;
    QJsonObject m_scales;
    QJsonArray m_scaleModel;
    QString m_selectedScale;
    QList<int> m_scaleOctaves;
    QJsonObject m_chords;
    QJsonArray m_chordModel;
    QJsonArray m_chordOctavesModel;
    QString m_selectedChord;
    QList<ZuChorderKey*> m_preview;
    QJsonObject m_factoryLayouts;
    QJsonObject m_userLayouts;
    QJsonObject m_layouts;
    QJsonObject m_factoryPresets;
    QJsonObject m_userPresets;
    // A damaged user file that could not be moved aside is never written.
    bool m_layoutsFileBlocked = false;
    bool m_presetsFileBlocked = false;
    QJsonObject m_presets;
    QString m_selectedLayout;
    QString m_selectedPreset;
    QStringList m_layoutPresets;
    QList<ZuChorderPreset*> m_layoutModel;
    QList<ZuChorderKey*> m_pressedKeys;
    QHash<ZuChorderKey*, QList<int>> m_soundingNotes;
    ZuChorderKey* m_selectedKey = nullptr;
};
