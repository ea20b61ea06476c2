#pragma once

#include <QColor>
#include <QObject>
#include <QQuickImageProvider>
#include <QUrl>

class QQmlEngine;
class QJSEngine;

// Icons in a colour, for the software renderer, which draws no shader
// effects: the icons are white on transparent, and url() names the picture
// the image provider "tinted" makes of one, in the colour through its
// transparency. The singleton installs the provider in its engine. GUI
// thread; the provider also on the image loading threads.
class ZuTintedImages : public QObject
{
    Q_OBJECT
    // Whether Qt Quick draws with its software renderer, known before any
    // window is: where it does, icons take their colour from here.
    Q_PROPERTY(bool needed READ needed CONSTANT)

public:
    using QObject::QObject;

    static bool needed();

    static QObject* create(QQmlEngine* engine, QJSEngine*);

    // image://tinted/<aarrggbb>/<path>, for an icon among the resources
    // ("qrc:/icons/save.png" or ":/icons/save.png"); other sources as they
    // are.
    Q_INVOKABLE QUrl url(const QUrl& source, const QColor& color) const;
};

class ZuTintedImageProvider : public QQuickImageProvider
{
public:
    ZuTintedImageProvider();

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};
