#include "ZuController.h"

ZuController::ZuController(QObject* parent, int, const QString&, const QString&)
    : QObject(parent)
{
}
