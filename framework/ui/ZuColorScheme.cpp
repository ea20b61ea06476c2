#include "ZuColorScheme.h"

#include <QtQml>

ZuColorScheme::ZuColorScheme(QObject* parent, const QString& name, const QColor& dark,
                             const QColor& light, const QColor& highlight)
    : QObject(parent)
    , m_name(name)
    , m_dark(dark)
    , m_light(light)
    , m_highlight(highlight)
{
    // Registering again on every construction would only pile up duplicate
    // entries for the same type.
    static const int registered = qmlRegisterType<ZuColorScheme>("Velmora", 1, 0, "ColorScheme");
    Q_UNUSED(registered)
}

void ZuColorScheme::setMode(int mode)
{
    m_mode = mode;
    emit highlightColorChanged();
}

QColor ZuColorScheme::backgroundColor() const
{
    switch (m_mode) {
    case Night: return m_dark;
    case Day: return m_light;
    default: return QColor();
    }
}

QColor ZuColorScheme::foregroundColor() const
{
    switch (m_mode) {
    case Night: return m_light;
    case Day: return m_dark;
    default: return QColor();
    }
}

QColor ZuColorScheme::highlightColor() const
{
    switch (m_mode) {
    case Night: return m_highlight;
    case Day: return QColor(255 - m_highlight.red(), 255 - m_highlight.green(), 255 - m_highlight.blue());
    default: return QColor();
    }
}
