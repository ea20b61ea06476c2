#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

// The MIDI-learn map: which controller number drives which synthesizer
// parameter. It only stores the map and keeps it in "mapping.json" in the
// data folder; the panels apply it. GUI thread only.
class ZuMappingManager : public QObject
{
    Q_OBJECT

public:
    explicit ZuMappingManager(QObject* parent = nullptr);

    static QString fileName();

public slots:
    int get(int id);
    void set(int id, int cc);
    void clear(int id);
    QList<int> operators(int cc);

signals:
    void mappingChanged();

private:
    void load();
    void save();

    QHash<int, int> m_map;
    // A file that did not parse is kept as it is: saving would lose
    // whatever the user had learned before it was damaged.
    bool m_fileDamaged = false;
};
