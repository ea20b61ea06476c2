#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

class QNetworkReply;
class ZuController;
class ZuSettings;
class ZuUser;

// Owns the sign-in state: validates the sign-in, sign-up and recovery forms,
// talks to the account service through ZuApiClient, keeps the token sealed
// in the settings store ("userToken") and restores the session from it once
// per process. A user becomes `user` when its profile has arrived and it
// reports `ready`. GUI thread only.
class ZuUserManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ZuUser* user READ user WRITE setUser NOTIFY userChanged)
    Q_PROPERTY(QStringList countries READ countries CONSTANT)
    Q_PROPERTY(QString dashboardUrl READ dashboardUrl CONSTANT)
    Q_PROPERTY(bool isDevelopment READ isDevelopment CONSTANT)

public:
    // First wait before an offline start asks for the profile again; it
    // doubles up to ZuUser::kMaxInterval.
    static constexpr int kRestoreRetryInterval = 1000;

    explicit ZuUserManager(QObject* parent = nullptr);

    ZuUser* user() const { return m_user; }
    void setUser(ZuUser* user);
    QStringList countries() const { return m_countries; }
    QString dashboardUrl() const;
    bool isDevelopment() const { return false; }
    // Why signing in, signing up or a reset cannot work here, as their
    // failures would say it; empty while a usable service is configured.
    // Read afresh at each call: the service is configuration.
    Q_INVOKABLE QString serviceUnavailableReason() const;

    // "Select..." followed by the names of a country file (a JSON object of
    // codes to names) in the order of the codes.
    static QStringList countryNames(const QString& path);
    static bool isValidEmail(const QString& email);

    bool isRestoreRetryScheduled() const { return m_restoreRetry.isActive(); }

public slots:
    void signin(QString email, QString password);
    void signup(QString name, QString email, QString password, QString passwordConfirm);
    void passwordReset(QString email);
    void logout();
    void restoreSession();

signals:
    void userChanged(ZuUser* user);
    void signupSucceeded();
    void signupFailed(QString error);
    void loginSucceeded();
    void loginFailed(QString error);
    void passwordResetSucceeded();
    void passwordResetFailed(QString error);

private slots:
    void ready();

private:
    enum class ProfileRequest { AfterSignin, Restore };

    ZuSettings* settings() const;
    void storeToken(const QString& token);
    // The token of a sign-in or sign-up reply, stored and handed to the client.
    // False, storing nothing, unless the reply gives "access" as a non-empty text.
    bool acceptToken(const QByteArray& replyBody);
    void requestProfile(ProfileRequest origin);
    void getUserReplyHandler(QNetworkReply* reply, ProfileRequest origin);
    void retryRestore();
    // Connects a reply of the current session; a sign-out or a new sign-in
    // in between drops it.
    template<typename Handler>
    void onFinished(QNetworkReply* reply, Handler handler);

    QPointer<ZuController> m_controller;
    QPointer<ZuUser> m_user;
    QPointer<ZuUser> m_pendingUser;
    QStringList m_countries;
    bool m_restored = false;
    int m_session = 0;
    QTimer m_restoreRetry;
    int m_restoreRetryInterval = kRestoreRetryInterval;
};
