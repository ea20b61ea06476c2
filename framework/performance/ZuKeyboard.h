#pragma once

#include <QObject>

// On-screen keyboard. The instrument tells it how many voices may sound.
class ZuKeyboard : public QObject
{
    Q_OBJECT

public:
    explicit ZuKeyboard(QObject* parent = nullptr) : QObject(parent) {}

    void setVoiceCount(int count) { m_voiceCount = count; }
    int voiceCount() const { return m_voiceCount; }

private:
    int m_voiceCount = 8;
};
