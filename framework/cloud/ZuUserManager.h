#pragma once

#include <QObject>

class ZuUser;

// Stand-in: only what the controller calls. The accounts work replaces it.
class ZuUserManager : public QObject
{
    Q_OBJECT

public:
    explicit ZuUserManager(QObject* parent = nullptr);

    // Fetches the signed-in user's profile once per process.
    void restoreSession();

signals:
    void userChanged(ZuUser* user);

private:
    bool m_restored = false;
};
