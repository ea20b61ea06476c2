#pragma once

#include <QObject>

// Stand-in: one remote controller's connection. The remote work replaces it.
class ZuConnection : public QObject
{
    Q_OBJECT

public:
    explicit ZuConnection(QObject* parent = nullptr);
};
