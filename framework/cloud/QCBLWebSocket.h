#pragma once

#include "ZuSocketFactory.h"

#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QSslError>
#include <QWebSocket>

class ZuSocket;

// One replication web socket. It lives on its controller's thread: every
// slot runs there, and it reports to its ZuSocket from there.
class QCBLWebSocket : public QWebSocket
{
    Q_OBJECT

public:
    QCBLWebSocket(ZuSocket* socket, const ZuSocketAddress& address, const QJsonObject& options);

    // The opening request: "%0://%1:%2%3" of the address, the "headers"
    // option, "Authorization: Basic" for a "Basic" auth with both values,
    // the "Cookie" and the offered protocols. Credentials go only over TLS
    // or to this machine.
    QNetworkRequest openingRequest() const;
    // Whether credentials may travel to the address.
    static bool isSecureOrLocal(const ZuSocketAddress& address);

public slots:
    void startSocket();
    void sendData(const QByteArray& data);
    void closeSocket(int status, const QByteArray& data);
    void socket_connected();
    void socket_disconnected();
    void socket_messageReceived(const QByteArray& message);
    void socket_sslErrors(const QList<QSslError>& errors);

private:
    ZuSocket* m_librarySocket;
    QString m_scheme;
    QString m_hostname;
    quint16 m_port;
    QString m_path;
    QJsonObject m_options;
    bool m_closing = false;
};
