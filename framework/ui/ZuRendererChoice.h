#pragma once

#include <QByteArray>
#include <QStringList>

// Which of Qt Quick's renderers draws the windows: OpenGL where a graphics
// driver draws it, Qt Quick's software renderer where OpenGL would itself be
// drawn by the processor (Mesa's llvmpipe on a machine without a graphics
// driver, a virtual machine, a remote display). There the software renderer
// repaints only the parts of the window that changed, where OpenGL
// rasterizes the whole window every frame, and the OpenGL driver (a
// compiler for its shaders) is never loaded.
//
// A renderer the environment names (QT_QUICK_BACKEND) is Qt's to take;
// "opengl" there keeps OpenGL. GUI thread, after the application and before
// the first window.
class ZuRendererChoice
{
public:
    enum Renderer { QtDefault, OpenGL, Software };

    // Tells Qt Quick the renderer for this display and environment; returns
    // it. Asks the OpenGL driver only where a graphics driver may be there.
    static Renderer apply();

    // X server extensions through which a client can draw with a graphics
    // processor; without any, Mesa draws in software.
    static bool mayDrawWithGraphicsDriver(const QStringList& serverExtensions);
    // An OpenGL renderer string (GL_RENDERER) of a driver that draws on the
    // processor.
    static bool isSoftwareRasterizer(const QByteArray& renderer);

private:
    static Renderer choose();
};
