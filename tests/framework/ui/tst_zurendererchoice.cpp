#include "KorvoTest.h"
#include "ZuRendererChoice.h"

#include <QtTest>

// Which renderer a display gets. The whole choice, on a private X server
// with Mesa's software OpenGL, is the keyboard test's
// (tst_korvokeyboardjack): it draws with the software renderer there, and
// with OpenGL when asked.
class tst_ZuRendererChoice : public QObject
{
    Q_OBJECT

private slots:
    void serverExtensions_data()
    {
        QTest::addColumn<QStringList>("extensions");
        QTest::addColumn<bool>("graphicsDriver");
        // What Xvfb offers: GLX, but no way to a graphics processor.
        QTest::newRow("Xvfb") << QStringList{"BIG-REQUESTS", "GLX", "MIT-SHM", "RANDR", "XTEST"} << false;
        QTest::newRow("Mesa, DRI3") << QStringList{"GLX", "DRI3", "Present"} << true;
        QTest::newRow("Mesa, DRI2 only") << QStringList{"GLX", "DRI2"} << true;
        QTest::newRow("NVIDIA's driver") << QStringList{"GLX", "NV-GLX", "NV-CONTROL"} << true;
        QTest::newRow("nothing listed") << QStringList{} << false;
    }

    void serverExtensions()
    {
        QFETCH(QStringList, extensions);
        QFETCH(bool, graphicsDriver);
        QCOMPARE(ZuRendererChoice::mayDrawWithGraphicsDriver(extensions), graphicsDriver);
    }

    void renderers_data()
    {
        QTest::addColumn<QByteArray>("renderer");
        QTest::addColumn<bool>("software");
        QTest::newRow("llvmpipe") << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)") << true;
        QTest::newRow("softpipe") << QByteArray("softpipe") << true;
        QTest::newRow("swrast") << QByteArray("Software Rasterizer") << true;
        QTest::newRow("Intel") << QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << false;
        QTest::newRow("AMD") << QByteArray("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)") << false;
        QTest::newRow("NVIDIA") << QByteArray("NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2") << false;
        QTest::newRow("virtio with a host GPU") << QByteArray("virgl (Mesa Intel(R) Xe Graphics)") << false;
    }

    void renderers()
    {
        QFETCH(QByteArray, renderer);
        QFETCH(bool, software);
        QCOMPARE(ZuRendererChoice::isSoftwareRasterizer(renderer), software);
    }
};

KORVO_TEST_MAIN(tst_ZuRendererChoice)
#include "tst_zurendererchoice.moc"
