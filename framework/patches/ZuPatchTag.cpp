/*
 * Creates a tag and registers its QML type once, with the first one constructed.
 */
#include "ZuPatchTag.h"

#include <QQmlEngine>

ZuPatchTag::ZuPatchTag(QObject* parent, const QString& tag)
    : QObject(parent)
    , m_tag(tag)
{
    static const int type = qmlRegisterType<ZuPatchTag>("Velmora", 1, 0, "PatchTag");
    Q_UNUSED(type);
}
