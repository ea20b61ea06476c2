#include "ZuScene.h"

#include "ZuSong.h"

#include <QJsonValue>

ZuScene::ZuScene(ZuSong* song, const QString& path)
    : QObject(song)
    , m_path(path)
    , m_name(path)
    , m_id(path.toInt())
{
}

ZuSong* ZuScene::song() const
{
    return qobject_cast<ZuSong*>(parent());
}

int ZuScene::index() const
{
    ZuSong* owner = song();
    return owner ? owner->scenes().indexOf(const_cast<ZuScene*>(this)) : -1;
}

void ZuScene::setName(const QString& name)
{
    m_name = name;
    if (ZuSong* owner = song())
        owner->toJson();
    emit nameChanged();
}

void ZuScene::setColor(const QColor& color)
{
    m_color = color == QColor(Qt::black) ? QColor(QStringLiteral("#c9c9c9")) : color;
    ZuSong* owner = song();
    if (owner && owner->state() == ZuSongState::Live)
        emit colorChanged();
}

void ZuScene::fire()
{
    if (ZuSong* owner = song())
        owner->fireScene(this);
}

ZuScene* ZuScene::fromJson(ZuSong* song, const QJsonObject& object)
{
    auto* scene = new ZuScene(song, QString());
    scene->setName(object.value("name").toString());
    return scene;
}

QJsonObject ZuScene::toJson() const
{
    return QJsonObject{{"id", m_id},
                       {"path", m_path},
                       {"color", ZuSong::colorText(m_color)},
                       {"name", m_name}};
}
