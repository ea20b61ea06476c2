#pragma once

#include "ZuSocketFactory.h"

#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>
#include <QWebSocket>

#include <deque>
#include <mutex>

class ZuSocket;

// One replication web socket. It lives on its controller's thread: every
// slot runs there, and it reports to its ZuSocket from there.
class QCBLWebSocket : public QWebSocket
{
    Q_OBJECT

public:
    QCBLWebSocket(ZuSocket* socket, const ZuSocketAddress& address, const QJsonObject& options);
    ~QCBLWebSocket() override;

    // The opening request: "%0://%1:%2%3" of the address, the "headers"
    // option, "Authorization: Basic" for a "Basic" auth with both values,
    // the "Cookie" and the offered protocols. Credentials go only over TLS
    // or to this machine.
    QNetworkRequest openingRequest() const;
    // Whether credentials may travel to the address.
    static bool isSecureOrLocal(const ZuSocketAddress& address);

    // How long the opening handshake may take, and how often a quiet
    // connection is pinged; a ping unanswered by the next one ends it.
    // Settings for tests.
    static void setTimeouts(int handshakeMs, int pingIntervalMs);

    // Callable from any thread: each request waits in the outbox and the
    // socket's thread carries them out in order.
    void queueSend(QByteArray data);
    void queueClose(int status, QByteArray data);
    // Closes the socket and ends its thread.
    void requestShutdown();

public slots:
    void startSocket();
    void sendData(const QByteArray& data);
    void closeSocket(int status, const QByteArray& data);
    void socket_connected();
    void socket_disconnected();
    void socket_messageReceived(const QByteArray& message);
    void socket_sslErrors(const QList<QSslError>& errors);

private slots:
    void drainOutbox();
    void handshakeTimedOut();
    void pingOrGiveUp();

private:
    struct Outgoing {
        enum Kind { Send, Close, Shutdown } kind;
        int status;
        QByteArray data;
    };
    void post(Outgoing outgoing);

    std::mutex m_outboxMutex;
    std::deque<Outgoing> m_outbox;
    ZuSocket* m_librarySocket;
    QString m_scheme;
    QString m_hostname;
    quint16 m_port;
    QString m_path;
    QJsonObject m_options;
    bool m_closing = false;
    QTimer* m_handshakeTimer = nullptr;
    QTimer* m_pingTimer = nullptr;
    bool m_pingAnswered = true;
};
