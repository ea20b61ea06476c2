#pragma once

#include <QObject>

// Stand-in: the analytics service object, which sends nothing.
class ZuAnalytics : public QObject
{
    Q_OBJECT

public:
    explicit ZuAnalytics(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
};
