#include "ZuControllerBase.h"

#include "ZuScreenManager.h"

ZuControllerBase::ZuControllerBase(QObject* parent)
    : QObject(parent)
    , m_screenManager(new ZuScreenManager(this))
{
}

ZuControllerBase::~ZuControllerBase() = default;

void ZuControllerBase::editorReady()
{
}
