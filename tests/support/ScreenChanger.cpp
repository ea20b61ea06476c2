#include "ScreenChanger.h"

#include <QScreen>
#include <qpa/qwindowsysteminterface.h>

namespace ScreenChanger {

void setGeometry(QScreen* screen, const QRect& geometry)
{
    QWindowSystemInterface::handleScreenGeometryChange(screen, geometry, geometry);
    QWindowSystemInterface::flushWindowSystemEvents();
}

void setLogicalDpi(QScreen* screen, double dpi)
{
    QWindowSystemInterface::handleScreenLogicalDotsPerInchChange(screen, dpi, dpi);
    QWindowSystemInterface::flushWindowSystemEvents();
}

}
