// Runs the whole program on the offline audio back end and writes a PNG of
// its window once the interface has loaded.
// Usage: korvo_screenshot OUTPUT.png [WIDTHxHEIGHT] [SETTLE_MS] [QML_EXPRESSION]
// The expression (for example "mainView.openMenu(0)") runs in the root
// document once it has loaded, to picture another state of the screen.

#include "KorvoController.h"
#include "KorvoEntry.h"
#include "OfflineAudioEngine.h"
#include "ZuConnectionManager.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QImage>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [WIDTHxHEIGHT] [SETTLE_MS]\n", argv[0]);
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QSize size;
    if (argc > 2) {
        const QStringList parts = QString::fromLocal8Bit(argv[2]).split('x');
        if (parts.size() == 2)
            size = QSize(parts[0].toInt(), parts[1].toInt());
    }
    const int settle = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 1500;
    const QString expression = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();

    ZuAudioManager::setEngineFactory(&OfflineAudioEngine::create);
    ZuConnectionManager::setListenAddress(QHostAddress::LocalHost, 0);

    int result = 1;
    int programArgc = 1;
    return runKorvo(programArgc, argv, [&](QQuickView* view, KorvoController*) {
        if (size.isValid())
            view->resize(size);
        // Once the interface runs, as a user's action would come.
        QTimer::singleShot(settle / 3, view, [&, view] {
            if (expression.isEmpty())
                return;
            QQuickItem* root = view->rootObject();
            QQmlExpression script(qmlContext(root), root, expression);
            script.evaluate();
            if (script.hasError())
                std::fprintf(stderr, "%s\n", qPrintable(script.error().toString()));
        });
        QTimer::singleShot(settle, view, [&, view] {
            const QImage image = view->grabWindow();
            result = !image.isNull() && image.save(output) ? 0 : 1;
            if (result != 0)
                std::fprintf(stderr, "could not write %s\n", qPrintable(output));
            QCoreApplication::exit(result);
        });
    });
}
