#pragma once

#include <QObject>

// Stand-in: the signed-in account. The accounts work replaces it.
class ZuUser : public QObject
{
    Q_OBJECT

public:
    explicit ZuUser(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
};
