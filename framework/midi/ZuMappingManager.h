#pragma once

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

// The MIDI-learn map: which controller number drives which synthesizer
// parameter. It only stores the map and keeps it in "mapping.json" in the
// data folder; the panels apply it. GUI thread only.
class ZuMappingManager : public QObject
{
    Q_OBJECT
    // For each controller number 0..127 whether it drives a parameter: the
    // panels let the others by without work.
    Q_PROPERTY(QVariantList mappedControllers READ mappedControllers NOTIFY mappingChanged)

public:
    explicit ZuMappingManager(QObject* parent = nullptr);

    static QString fileName();

    QVariantList mappedControllers() const;

public slots:
    int get(int id);
    void set(int id, int cc);
    void clear(int id);
    QList<int> operators(int cc);

signals:
    void mappingChanged();
    // A problem with the file that the user must hear of. Raised at
    // construction too; delivered from the event loop, so that the owner
    // has connected by then.
    void alert(const QString& message);

private:
    void load();
    void save();
    // Reads one element of the file; false when it is not a well-formed
    // mapping (its good members are still taken).
    bool readEntry(const QJsonValue& entry);
    void report(const QString& message);

    QHash<int, int> m_map;
    // A damaged file that could not be moved aside is left as it is:
    // saving over it would lose whatever the user had learned before.
    bool m_fileDamaged = false;
};
