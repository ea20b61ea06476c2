#pragma once

#include <QObject>

// Stand-in: MIDI learn. The MIDI work replaces it.
class ZuMappingManager : public QObject
{
    Q_OBJECT

public:
    explicit ZuMappingManager(QObject* parent = nullptr);
};
