#pragma once

#include <QString>

// One entry of an instrument's parameter table. Values are normalized to
// 0..1 unless the entry gives its own range (a tempo in beats per minute).
struct ZuParameterInfo
{
    QString name;
    float defaultValue = 0.0f;
    float minimum = 0.0f;
    float maximum = 1.0f;
};
