#include "ZuRendererChoice.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

QStringList xServerExtensions()
{
    QStringList names;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return names;
    }
    xcb_list_extensions_reply_t* reply =
        xcb_list_extensions_reply(connection, xcb_list_extensions(connection), nullptr);
    if (reply) {
        for (xcb_str_iterator_t it = xcb_list_extensions_names_iterator(reply); it.rem; xcb_str_next(&it))
            names.append(QString::fromLatin1(xcb_str_name(it.data), xcb_str_name_length(it.data)));
        free(reply);
    }
    xcb_disconnect(connection);
    return names;
}

// GL_RENDERER of a context made and dropped for the question; empty where
// none can be made.
QByteArray openGLRenderer()
{
    QOpenGLContext context;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!context.create() || !context.makeCurrent(&surface))
        return {};
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QByteArray renderer(name ? name : "");
    context.doneCurrent();
    return renderer;
}

// Mesa's own switch, read as Mesa reads it.
bool softwareAsked()
{
    const QByteArray value = qgetenv("LIBGL_ALWAYS_SOFTWARE").toLower();
    return !value.isEmpty() && value != "0" && value != "false" && value != "no" && value != "n";
}

} // namespace

bool ZuRendererChoice::mayDrawWithGraphicsDriver(const QStringList& serverExtensions)
{
    // Mesa's drivers reach the processor through DRI3 or DRI2; NVIDIA's
    // own driver through its GLX extension.
    for (const char* name : {"DRI3", "DRI2", "NV-GLX"})
        if (serverExtensions.contains(QLatin1String(name)))
            return true;
    return false;
}

bool ZuRendererChoice::isSoftwareRasterizer(const QByteArray& renderer)
{
    // Mesa's llvmpipe, softpipe and swrast ("Software Rasterizer").
    static const QRegularExpression software(QStringLiteral("llvmpipe|softpipe|swrast|software rasterizer"),
                                             QRegularExpression::CaseInsensitiveOption);
    return software.match(QString::fromLatin1(renderer)).hasMatch();
}

ZuRendererChoice::Renderer ZuRendererChoice::choose()
{
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QMLSCENE_DEVICE"))
        return qgetenv("QT_QUICK_BACKEND") == "opengl" ? OpenGL : QtDefault;
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return QtDefault;
    if (softwareAsked() || !mayDrawWithGraphicsDriver(xServerExtensions()))
        return Software;
    const QByteArray renderer = openGLRenderer();
    // Without a context Qt Quick's OpenGL renderer could not start at all.
    return renderer.isEmpty() || isSoftwareRasterizer(renderer) ? Software : OpenGL;
}

ZuRendererChoice::Renderer ZuRendererChoice::apply()
{
    const Renderer renderer = choose();
    if (renderer == Software)
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    else if (renderer == OpenGL && qgetenv("QT_QUICK_BACKEND") == "opengl")
        qunsetenv("QT_QUICK_BACKEND"); // Qt knows no such name: its default is OpenGL
    return renderer;
}
