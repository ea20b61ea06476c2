#include "ZuTintedImages.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickWindow>

namespace {
const char kProvider[] = "tinted";
}

QObject* ZuTintedImages::create(QQmlEngine* engine, QJSEngine*)
{
    if (!engine->imageProvider(QLatin1String(kProvider)))
        engine->addImageProvider(QLatin1String(kProvider), new ZuTintedImageProvider);
    return new ZuTintedImages;
}

bool ZuTintedImages::needed()
{
    return QQuickWindow::sceneGraphBackend() == QLatin1String("software")
           || qgetenv("QT_QUICK_BACKEND") == "software";
}

QUrl ZuTintedImages::url(const QUrl& source, const QColor& color) const
{
    QString path;
    if (source.scheme() == QLatin1String("qrc"))
        path = source.path();
    else if (source.scheme().isEmpty() && source.path().startsWith(QLatin1String(":/")))
        path = source.path().mid(1);
    if (path.isEmpty() || !color.isValid())
        return source;
    return QUrl(QStringLiteral("image://%1/%2%3").arg(QLatin1String(kProvider), color.name(QColor::HexArgb).mid(1), path));
}

ZuTintedImageProvider::ZuTintedImageProvider()
    : QQuickImageProvider(QQmlImageProviderBase::Image)
{
}

QImage ZuTintedImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    // Only pictures among the resources: the id never reaches a file.
    const int slash = id.indexOf(QLatin1Char('/'));
    const QColor color(QLatin1Char('#') + id.left(slash));
    if (slash <= 0 || !color.isValid())
        return {};
    const QString path = QLatin1Char(':') + id.mid(slash);
    // Read as its suffix names it: a reader left to guess first asks every
    // image format plugin installed, loading each with its libraries (some
    // 20 ms at the first picture of the window).
    QImageReader reader(path, QFileInfo(path).suffix().toLatin1());
    reader.setAutoDetectImageFormat(false);
    const QSize full = reader.size();
    if (requestedSize.isValid() && full.isValid())
        reader.setScaledSize(full.scaled(requestedSize, Qt::KeepAspectRatio));
    QImage image = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    if (size)
        *size = image.size();
    return image;
}
