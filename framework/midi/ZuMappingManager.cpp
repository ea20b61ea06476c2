#include "ZuMappingManager.h"

#include "ZuFiles.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QQmlEngine>

namespace {

void registerQmlType()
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
    registerQmlType();
    load();
}

QString ZuMappingManager::fileName()
{
    return QStringLiteral("mapping.json");
}

void ZuMappingManager::load()
{
    QFile file(dataFilePath(fileName()));
    if (!file.open(QIODevice::ReadOnly))
        return;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        m_fileDamaged = true;
        qWarning().noquote() << "MIDI mappings not loaded:" << file.fileName() << error.errorString()
                             << "- the file is left as it is";
        return;
    }
    const QJsonArray entries = document.array();
    for (const QJsonValue& entry : entries) {
        const QJsonObject object = entry.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            bool ok = false;
            const qint64 id = it.key().toLongLong(&ok, 10);
            m_map.insert(ok ? int(id) : 0, it.value().toInt(0));
        }
    }
}

void ZuMappingManager::save()
{
    const QString path = dataFilePath(fileName());
    if (m_fileDamaged) {
        qWarning().noquote() << "MIDI mappings not saved:" << path << "did not parse and is kept";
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
        qWarning().noquote() << "MIDI mappings not saved:" << path << error;
}

int ZuMappingManager::get(int id)
{
    return m_map.value(id, -1);
}

void ZuMappingManager::set(int id, int cc)
{
    m_map.insert(id, cc);
    save();
}

void ZuMappingManager::clear(int id)
{
    m_map.remove(id);
    save();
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
