#pragma once

#include <QColor>
#include <QJsonObject>
#include <QObject>
#include <QString>

class ZuSong;

// One row of the song's grid: firing it launches the slot of its row in
// every track. GUI thread.
class ZuScene : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    ZuScene(ZuSong* song, const QString& path);

    // The parent song; null once the scene has left it.
    ZuSong* song() const;
    QString path() const { return m_path; }
    // The whole path as a decimal integer; 0 when it is not one.
    int id() const { return m_id; }
    // This scene's place in the song's scene list, -1 when absent.
    int index() const;

    QString name() const { return m_name; }
    void setName(const QString& name);
    QColor color() const { return m_color; }
    // Black reads as a light grey, so that a row never disappears.
    void setColor(const QColor& color);

    static ZuScene* fromJson(ZuSong* song, const QJsonObject& object);
    QJsonObject toJson() const;

public slots:
    void fire();

signals:
    void nameChanged();
    void colorChanged();

private:
    QString m_path;
    QString m_name;
    QColor m_color{QStringLiteral("lightgray")};
    int m_id = 0;
};
