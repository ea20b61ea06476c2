#pragma once

#include <QRect>

class QScreen;

// Makes the platform report a new geometry or resolution for a screen, as a
// monitor change would, and delivers the change before returning.
namespace ScreenChanger {
void setGeometry(QScreen* screen, const QRect& geometry);
void setLogicalDpi(QScreen* screen, double dpi);
}
