#pragma once

#include <QObject>

// Stand-in: the remote-control service. The remote work replaces it.
class ZuConnectionManager : public QObject
{
    Q_OBJECT

public:
    explicit ZuConnectionManager(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
};
