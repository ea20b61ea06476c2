#pragma once

#include <QObject>

// Transport of the audio stream. Standalone: this program owns the device;
// Hosted: another application drives the transport.
class ZuAudioHost : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int type READ type WRITE setType NOTIFY typeChanged)

public:
    enum Type { Standalone = 0, Hosted = 1 };
    Q_ENUM(Type)

    explicit ZuAudioHost(QObject* parent = nullptr) : QObject(parent) {}

    int type() const { return m_type; }
    void setType(int type)
    {
        m_type = type;
        emit typeChanged();
    }

signals:
    void typeChanged();

private:
    int m_type = Standalone;
};
