#pragma once

#include <QObject>

// Stand-in: the mail service object, which sends nothing.
class ZuMailManager : public QObject
{
    Q_OBJECT

public:
    explicit ZuMailManager(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
};
