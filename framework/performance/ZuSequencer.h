#pragma once

#include <QObject>

// Step sequencer.
class ZuSequencer : public QObject
{
    Q_OBJECT

public:
    explicit ZuSequencer(QObject* parent = nullptr) : QObject(parent) {}
};
