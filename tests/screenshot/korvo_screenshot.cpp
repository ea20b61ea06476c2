// Runs the whole program on the offline audio back end and writes a PNG of
// its window once the interface has loaded.
// Usage: korvo_screenshot [--signed-in] OUTPUT.png [WIDTHxHEIGHT] [SETTLE_MS] [QML_EXPRESSION]
// The expression (for example "mainView.openMenu(0)") runs in the root
// document once it has loaded, to picture another state of the screen;
// find("objectName") reaches any item there, e.g.
// 'find("patchField").checked = true'.
// --signed-in starts the account service double in this process (plain
// HTTP on 127.0.0.1), points the program at it and signs a musician in,
// so that the profile page and the cloud usage show an account. It writes
// the service's address and the sign-in to the settings store: run it in
// the fresh HOME that scripts/screenshot makes.

#include "FakeAccountService.h"
#include "KorvoController.h"
#include "KorvoEntry.h"
#include "OfflineAudioEngine.h"
#include "ZuApiClient.h"
#include "ZuConnectionManager.h"
#include "ZuSettings.h"
#include "ZuUserManager.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QImage>
#include <QJsonObject>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// The context object of the expression.
class ExpressionScope : public QObject
{
    Q_OBJECT

public:
    explicit ExpressionScope(QQuickItem* root)
        : QObject(root)
        , m_root(root)
    {
    }

    // Searches the objects and the visual children below the root.
    Q_INVOKABLE QObject* find(const QString& objectName) const { return search(m_root, objectName); }

private:
    static QObject* search(QObject* object, const QString& objectName)
    {
        if (object->objectName() == objectName)
            return object;
        QList<QObject*> below = object->children();
        if (auto* item = qobject_cast<QQuickItem*>(object)) {
            for (QQuickItem* child : item->childItems())
                below.append(child);
        }
        for (QObject* child : below) {
            if (QObject* found = search(child, objectName))
                return found;
        }
        return nullptr;
    }

    QQuickItem* m_root;
};

const char kEmail[] = "mira@example.com";
const char kPassword[] = "screenshot-password";

// A musician with most profile fields filled in and a cloud quota.
void signInToTheDouble(KorvoController* controller)
{
    auto* service = new FakeAccountService(controller);
    if (!service->start()) {
        std::fprintf(stderr, "account service double: %s\n", qPrintable(service->errorString()));
        return;
    }
    qputenv("KORVO_SIGNING_KEY", FakeAccountService::kSigningKey);
    ZuSettings(nullptr, "Velmora", "Korvo").setValue(ZuApiClient::kServiceUrlKey, service->url());
    service->addAccount(kEmail, kPassword);
    FakeAccountService::Account* account = service->account(kEmail);
    QJsonObject meta = account->meta;
    meta.insert("name", "Mira Solberg");
    meta.insert("genre", "Ambient");
    meta.insert("activity", "Sound designer");
    meta.insert("dateOfBirth", "1991-04-12");
    meta.insert("country", "Norway");
    meta.insert("websiteUrl", "https://mira.example.com");
    meta.insert("soundcloudUrl", "https://soundcloud.example.com/mira");
    account->meta = meta;
    account->maxDocs = 10;
    account->totalDocs = 3;
    controller->userManager()->signin(kEmail, kPassword);
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    bool signedIn = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--signed-in") == 0)
            signedIn = true;
        else
            arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: %s [--signed-in] OUTPUT.png [WIDTHxHEIGHT] [SETTLE_MS] [QML_EXPRESSION]\n",
                     argv[0]);
        return 2;
    }
    const QString output = arguments.value(0);
    QSize size;
    if (arguments.size() > 1) {
        const QStringList parts = arguments[1].split('x');
        if (parts.size() == 2)
            size = QSize(parts[0].toInt(), parts[1].toInt());
    }
    const int settle = arguments.size() > 2 ? arguments[2].toInt() : 1500;
    const QString expression = arguments.value(3);

    ZuAudioManager::setEngineFactory(&OfflineAudioEngine::create);
    ZuConnectionManager::setListenAddress(QHostAddress::LocalHost, 0);

    int result = 1;
    int programArgc = 1;
    return runKorvo(programArgc, argv, [&](QQuickView* view, KorvoController* controller) {
        if (size.isValid())
            view->resize(size);
        if (signedIn)
            signInToTheDouble(controller);
        // Once the interface runs, as a user's action would come.
        QTimer::singleShot(settle / 3, view, [&, view] {
            if (expression.isEmpty())
                return;
            QQuickItem* root = view->rootObject();
            auto* context = new QQmlContext(qmlContext(root), root);
            context->setContextObject(new ExpressionScope(root));
            QQmlExpression script(context, root, expression);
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

#include "korvo_screenshot.moc"
