#include "ZuMappingManager.h"

#include "ZuAudioKernel.h"
#include "ZuFiles.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QQmlEngine>

#include <algorithm>
#include <cmath>

namespace {

void registerMappingManagerType()
{
    static const bool registered = [] {
        qmlRegisterType<ZuMappingManager>("Velmora", 1, 0, "MappingManager");
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

ZuMappingManager::ZuMappingManager(QObject* parent)
    : QObject(parent)
{
    registerMappingManagerType();
    load();
}

QString ZuMappingManager::fileName()
{
    return QStringLiteral("mapping.json");
}

void ZuMappingManager::load()
{
    const QString path = dataFilePath(fileName());
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_fileDamaged = true;
        report(tr("The MIDI learn file %1 could not be read. MIDI learn will not be saved until it is fixed.")
                   .arg(path));
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    bool wellFormed = error.error == QJsonParseError::NoError && document.isArray();
    const QJsonArray entries = document.array();
    for (const QJsonValue& entry : entries)
        wellFormed = readEntry(entry) && wellFormed;
    if (wellFormed)
        return;

    // Whatever is in there may be the user's only copy: keep it, and go on
    // with the mappings that could be read.
    const QString aside = keepAside(path);
    if (aside.isEmpty()) {
        m_fileDamaged = true;
        report(tr("The MIDI learn file %1 could not be read. MIDI learn will not be saved until it is fixed.")
                   .arg(path));
        return;
    }
    report(tr("The MIDI learn file %1 could not be read. It was kept as %2.").arg(path, aside));
    if (!m_map.isEmpty())
        save();
}

bool ZuMappingManager::readEntry(const QJsonValue& entry)
{
    if (!entry.isObject())
        return false;
    bool wellFormed = true;
    const QJsonObject object = entry.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Plain decimal digits naming a parameter of the engine, and a
        // controller number: nothing else becomes a mapping.
        const QString key = it.key();
        const bool digits = !key.isEmpty() && key.size() <= 4
                            && std::all_of(key.begin(), key.end(), [](QChar c) { return c >= '0' && c <= '9'; });
        const int id = digits ? key.toInt() : -1;
        const double cc = it.value().toDouble(-1.0);
        if (id < 0 || id >= ZuAudioKernel::kParameterIdCount || !it.value().isDouble() || cc < 0.0
            || cc > 127.0 || cc != std::floor(cc)) {
            wellFormed = false;
            continue;
        }
        m_map.insert(id, int(cc));
    }
    return wellFormed;
}

void ZuMappingManager::report(const QString& message)
{
    qWarning().noquote() << message;
    QMetaObject::invokeMethod(this, [this, message] { emit alert(message); }, Qt::QueuedConnection);
}

void ZuMappingManager::save()
{
    const QString path = dataFilePath(fileName());
    if (m_fileDamaged) {
        report(tr("MIDI learn was not saved: its file %1 could not be read and is left untouched.").arg(path));
        return;
    }
    QJsonArray entries;
    for (auto it = m_map.cbegin(); it != m_map.cend(); ++it) {
        QJsonObject object;
        object.insert(QString::number(it.key()), it.value());
        entries.append(object);
    }
    QString error;
    if (!writeJsonFile(path, QJsonDocument(entries), &error))
        report(tr("MIDI learn could not be saved to %1: %2").arg(path, error));
}

int ZuMappingManager::get(int id)
{
    return m_map.value(id, -1);
}

void ZuMappingManager::set(int id, int cc)
{
    if (id < 0 || id >= ZuAudioKernel::kParameterIdCount || cc < 0 || cc > 127)
        return;
    m_map.insert(id, cc);
    save();
    emit mappingChanged();
}

void ZuMappingManager::clear(int id)
{
    m_map.remove(id);
    save();
    emit mappingChanged();
}

QVariantList ZuMappingManager::mappedControllers() const
{
    QVariantList mapped;
    for (int cc = 0; cc < 128; ++cc)
        mapped.append(false);
    for (int cc : m_map)
        mapped[cc] = true;
    return mapped;
}

QList<int> ZuMappingManager::operators(int cc)
{
    QList<int> ids;
    for (auto it = m_map.cbegin(); it != m_map.cend(); ++it) {
        if (it.value() == cc)
            ids.append(it.key());
    }
    return ids;
}
