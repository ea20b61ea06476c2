#pragma once

#include <QColor>
#include <QObject>
#include <QString>

// Background, foreground and highlight colours of the interface in night or
// day brightness. By day the dark and light colours swap and the highlight
// is inverted.
class ZuColorScheme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QColor backgroundColor READ backgroundColor NOTIFY backgroundColorChanged)
    Q_PROPERTY(QColor foregroundColor READ foregroundColor NOTIFY foregroundColorChanged)
    Q_PROPERTY(QColor highlightColor READ highlightColor NOTIFY highlightColorChanged)

public:
    enum Mode { Night = 0, Day = 1 };
    Q_ENUM(Mode)

    // The defaults are those of a scheme created from QML.
    explicit ZuColorScheme(QObject* parent = nullptr, const QString& name = QString(),
                           const QColor& dark = QColor(Qt::black), const QColor& light = QColor(Qt::white),
                           const QColor& highlight = QColor(0x80, 0x80, 0x80));

    QString name() const { return m_name; }
    int mode() const { return m_mode; }
    // Announces only the highlight; the settings store announces the rest.
    void setMode(int mode);

    // Invalid colours while the mode is neither night nor day.
    QColor backgroundColor() const;
    QColor foregroundColor() const;
    QColor highlightColor() const;

signals:
    void backgroundColorChanged();
    void foregroundColorChanged();
    void highlightColorChanged();

private:
    int m_mode = Night;
    QString m_name;
    QColor m_dark;
    QColor m_light;
    QColor m_highlight;
};
