#include "ZuUserManager.h"

#include "ZuApiClient.h"
#include "ZuController.h"
#include "ZuSettings.h"
#include "ZuUser.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QtDebug>

namespace {

const char kCountriesFile[] = ":/data/countries.json";

int httpStatus(QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isUnauthorized(QNetworkReply* reply)
{
    return reply->error() == QNetworkReply::AuthenticationRequiredError || httpStatus(reply) == 401;
}

// The service explains a refusal in its reply body; the toolkit's own error
// text only names the transport failure. Shown on screen: a short text,
// never a token.
QString errorText(QNetworkReply* reply, const QByteArray& body)
{
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    for (const char* key : {"message", "error"}) {
        const QString message = object.value(key).toString();
        if (!message.isEmpty())
            return ZuApiClient::maskedExcerpt(message.toUtf8());
    }
    return ZuApiClient::failureText(reply);
}

bool isSuccess(QNetworkReply* reply)
{
    // A redirect is not followed and is no answer either.
    const int status = httpStatus(reply);
    return reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
}

// The JSON object of a reply, or an empty one with *ok false.
QJsonObject replyObject(const QByteArray& body, bool* ok)
{
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(body, &error);
    *ok = error.error == QJsonParseError::NoError && json.isObject();
    return json.object();
}

const char kNotAnAnswer[] = "The account service sent an answer that could not be understood";

} // namespace

ZuUserManager::ZuUserManager(QObject* parent)
    : QObject(parent)
    , m_controller(qobject_cast<ZuController*>(parent))
    , m_countries(countryNames(kCountriesFile))
{
    qmlRegisterType<ZuUserManager>("Velmora", 1, 0, "ZuUserManager");
    // The screens read the signed-in user through `user`.
    qRegisterMetaType<ZuUser*>();
    m_restoreRetry.setSingleShot(true);
    m_restoreRetry.setTimerType(Qt::CoarseTimer);
    connect(&m_restoreRetry, &QTimer::timeout, this, &ZuUserManager::retryRestore);
}

QStringList ZuUserManager::countryNames(const QString& path)
{
    QStringList names{"Select..."};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return names;
    // A JSON object iterates in the order of its keys, the country codes.
    const QJsonObject countries = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = countries.constBegin(); it != countries.constEnd(); ++it)
        names.append(it.value().toString());
    return names;
}

bool ZuUserManager::isValidEmail(const QString& email)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern("\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,4}\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(email).hasMatch();
}

QString ZuUserManager::serviceUnavailableReason() const
{
    return ZuApiClient::instance()->unavailableReason();
}

QString ZuUserManager::dashboardUrl() const
{
    return ZuApiClient::instance()->dashboardUrl();
}

void ZuUserManager::setUser(ZuUser* user)
{
    m_user = user;
    emit userChanged(user);
}

ZuSettings* ZuUserManager::settings() const
{
    return m_controller ? m_controller->settings() : nullptr;
}

void ZuUserManager::storeToken(const QString& token)
{
    if (ZuSettings* store = settings())
        store->setUserToken(token);
}

bool ZuUserManager::acceptToken(const QByteArray& replyBody)
{
    bool ok = false;
    const QJsonValue access = replyObject(replyBody, &ok).value("access");
    if (!ok || !access.isString() || access.toString().isEmpty())
        return false;
    const QString token = access.toString();
    storeToken(token);
    ZuApiClient::instance()->setToken(token);
    return true;
}

template<typename Handler>
void ZuUserManager::onFinished(QNetworkReply* reply, Handler handler)
{
    const int session = m_session;
    connect(reply, &QNetworkReply::finished, this, [this, reply, session, handler] {
        if (session == m_session)
            handler(reply);
    });
}

void ZuUserManager::signin(QString email, QString password)
{
    if (email.isEmpty()) {
        emit loginFailed("please enter your email");
        return;
    }
    if (password.isEmpty()) {
        emit loginFailed("please enter your password");
        return;
    }
    if (!isValidEmail(email)) {
        emit loginFailed("please enter a valid email");
        return;
    }

    // A new sign-in replaces whatever an earlier one or the restore left
    // in flight.
    ++m_session;
    m_restoreRetry.stop();
    const QJsonObject body{{"email", email},
                           {"password", password},
                           {"appName", QCoreApplication::applicationName()}};
    QNetworkReply* reply = ZuApiClient::instance()->request(ZuApiClient::Post, "/auth/signin", body);
    onFinished(reply, [this](QNetworkReply* reply) {
        const QByteArray bytes = reply->readAll();
        if (reply->error() != QNetworkReply::NoError) {
            emit loginFailed(isUnauthorized(reply) ? QString("Invalid username or password")
                                                   : errorText(reply, bytes));
            return;
        }
        if (!isSuccess(reply) || !acceptToken(bytes)) {
            qDebug().noquote() << "The sign-in reply carries no token:" << ZuApiClient::logText(reply, bytes);
            emit loginFailed(kNotAnAnswer);
            return;
        }
        requestProfile(ProfileRequest::AfterSignin);
    });
}

void ZuUserManager::signup(QString name, QString email, QString password, QString passwordConfirm)
{
    if (email.isEmpty()) {
        emit signupFailed("please enter your email");
        return;
    }
    if (!isValidEmail(email)) {
        emit signupFailed("please enter a valid email");
        return;
    }
    if (password.isEmpty()) {
        emit signupFailed("please enter your password");
        return;
    }
    if (passwordConfirm.isEmpty()) {
        emit signupFailed("please confirm your password");
        return;
    }
    if (password != passwordConfirm) {
        emit signupFailed("passwords don't match");
        return;
    }

    const QJsonObject body{{"email", email}, {"password", password}, {"meta", QJsonObject{{"name", name}}}};
    QNetworkReply* reply = ZuApiClient::instance()->request(ZuApiClient::Post, "/auth/signup", body);
    onFinished(reply, [this](QNetworkReply* reply) {
        // The body carries the token: it is never logged.
        const QByteArray bytes = reply->readAll();
        if (reply->error() != QNetworkReply::NoError) {
            emit signupFailed(errorText(reply, bytes));
            return;
        }
        if (!isSuccess(reply) || !acceptToken(bytes)) {
            qDebug().noquote() << "The sign-up reply carries no token:" << ZuApiClient::logText(reply, bytes);
            emit signupFailed(kNotAnAnswer);
            return;
        }
        emit signupSucceeded();
    });
}

void ZuUserManager::passwordReset(QString email)
{
    if (email.isEmpty()) {
        emit passwordResetFailed("Please enter your email.");
        return;
    }
    if (!isValidEmail(email)) {
        emit passwordResetFailed("Please enter a valid email.");
        return;
    }
    QNetworkReply* reply =
        ZuApiClient::instance()->request(ZuApiClient::Post, "/auth/recover", QJsonObject{{"email", email}});
    onFinished(reply, [this](QNetworkReply* reply) {
        const QByteArray bytes = reply->readAll();
        if (reply->error() != QNetworkReply::NoError)
            emit passwordResetFailed(errorText(reply, bytes));
        else
            emit passwordResetSucceeded();
    });
}

void ZuUserManager::logout()
{
    ++m_session;
    m_restoreRetry.stop();
    if (m_pendingUser) {
        m_pendingUser->stopRefresh();
        m_pendingUser->deleteLater();
    }
    ZuUser* previous = m_user;
    m_user = nullptr;
    emit userChanged(nullptr);
    if (previous) {
        previous->stopRefresh();
        previous->deleteLater();
    }
    ZuApiClient::instance()->setToken(QString());
    storeToken(QString());
}

void ZuUserManager::restoreSession()
{
    if (m_restored)
        return;
    m_restored = true;
    ZuSettings* store = settings();
    if (!store)
        return;
    const QString token = store->userToken();
    if (token.isEmpty())
        return;
    ZuApiClient::instance()->setToken(token);
    requestProfile(ProfileRequest::Restore);
}

void ZuUserManager::retryRestore()
{
    if (!ZuApiClient::instance()->token().isEmpty())
        requestProfile(ProfileRequest::Restore);
}

void ZuUserManager::requestProfile(ProfileRequest origin)
{
    QNetworkReply* reply = ZuApiClient::instance()->request(ZuApiClient::Get, "/me", QJsonObject(), true);
    onFinished(reply, [this, origin](QNetworkReply* reply) { getUserReplyHandler(reply, origin); });
}

void ZuUserManager::getUserReplyHandler(QNetworkReply* reply, ProfileRequest origin)
{
    const QByteArray bytes = reply->readAll();
    if (reply->error() != QNetworkReply::NoError) {
        const int status = httpStatus(reply);
        const bool refused = isUnauthorized(reply) || status == 403;
        if (origin == ProfileRequest::Restore && !refused) {
            // Offline or the service is down: the sign-in stays and the
            // profile is asked for again later.
            qDebug().noquote() << "The profile could not be fetched; trying again later:"
                               << ZuApiClient::failureText(reply);
            m_restoreRetry.start(ZuUser::timerInterval(m_restoreRetryInterval));
            m_restoreRetryInterval = ZuUser::nextInterval(m_restoreRetryInterval);
            return;
        }
        storeToken(QString());
        if (origin == ProfileRequest::AfterSignin)
            emit loginFailed(errorText(reply, bytes));
        return;
    }
    bool ok = false;
    const QJsonObject body = replyObject(bytes, &ok);
    const QJsonValue id = body.value("id");
    if (!isSuccess(reply) || !ok || !id.isString() || id.toString().isEmpty()) {
        // Something answered, but not with a profile: no user to sign in.
        qDebug().noquote() << "The profile reply names no user:" << ZuApiClient::logText(reply, bytes);
        if (origin == ProfileRequest::Restore) {
            m_restoreRetry.start(ZuUser::timerInterval(m_restoreRetryInterval));
            m_restoreRetryInterval = ZuUser::nextInterval(m_restoreRetryInterval);
            return;
        }
        storeToken(QString());
        ZuApiClient::instance()->setToken(QString());
        emit loginFailed(kNotAnAnswer);
        return;
    }
    m_restoreRetryInterval = kRestoreRetryInterval;

    if (body.value("status").toString() == QLatin1String("pending")) {
        emit loginFailed("Your account is pending confirmation");
        return;
    }

    if (m_pendingUser) {
        m_pendingUser->stopRefresh();
        m_pendingUser->deleteLater();
    }
    ZuUser* user = new ZuUser(this);
    m_pendingUser = user;
    user->setToken(ZuApiClient::instance()->token());
    connect(user, &ZuUser::ready, this, &ZuUserManager::ready);
    emit loginSucceeded();
}

void ZuUserManager::ready()
{
    ZuUser* user = qobject_cast<ZuUser*>(sender());
    if (!user || user != m_pendingUser)
        return;
    m_pendingUser = nullptr;
    ZuUser* previous = m_user;
    m_user = user;
    emit userChanged(user);
    // A second sign-in replaces the account; the first one stops refreshing.
    if (previous && previous != user) {
        previous->stopRefresh();
        previous->deleteLater();
    }
}
