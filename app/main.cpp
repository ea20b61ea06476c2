#include <QGuiApplication>
#include <QQuickView>

int main(int argc, char** argv)
{
    Q_INIT_RESOURCE(framework);
    Q_INIT_RESOURCE(product);
    QGuiApplication app(argc, argv);
    QQuickView view;
    view.setSource(QUrl("qrc:/qml/plugin.qml"));
    view.show();
    return app.exec();
}
