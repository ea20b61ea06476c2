#include "RemoteTestClient.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QTest>
#include <QtEndian>

RemoteTestClient::RemoteTestClient(QObject* parent)
    : QObject(parent)
{
    m_clock.start();
    connect(&m_socket, &QIODevice::readyRead, this, &RemoteTestClient::readAll);
}

bool RemoteTestClient::connectTo(quint16 port)
{
    m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    return m_socket.waitForConnected(5000);
}

QByteArray RemoteTestClient::lengthPrefix(qint32 length)
{
    QByteArray prefix(4, '\0');
    qToLittleEndian<qint32>(length, prefix.data());
    return prefix;
}

QByteArray RemoteTestClient::frame(const QByteArray& text)
{
    return lengthPrefix(text.size()) + text;
}

QByteArray RemoteTestClient::frame(const QJsonObject& object)
{
    return frame(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void RemoteTestClient::send(const QByteArray& bytes)
{
    m_socket.write(bytes);
    m_socket.flush();
}

QList<RemoteTestClient::Received> RemoteTestClient::pings() const
{
    QList<Received> result;
    for (const Received& r : m_received) {
        if (r.object.contains(QStringLiteral("ping")))
            result.append(r);
    }
    return result;
}

bool RemoteTestClient::waitForFrames(int count, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (m_received.size() < count && timer.elapsed() < timeoutMs)
        QTest::qWait(5);
    return m_received.size() >= count;
}

bool RemoteTestClient::waitForPings(int count, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (pings().size() < count && timer.elapsed() < timeoutMs)
        QTest::qWait(5);
    return pings().size() >= count;
}

bool RemoteTestClient::waitForClose(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (isConnected() && timer.elapsed() < timeoutMs)
        QTest::qWait(5);
    return !isConnected();
}

void RemoteTestClient::readAll()
{
    m_buffer.append(m_socket.readAll());
    while (m_buffer.size() >= 4) {
        const qint32 length = qFromLittleEndian<qint32>(m_buffer.constData());
        if (length < 0 || m_buffer.size() - 4 < length)
            return;
        Received r;
        r.text = m_buffer.mid(4, length);
        r.object = QJsonDocument::fromJson(r.text).object();
        r.atMs = m_clock.elapsed();
        m_buffer.remove(0, 4 + length);
        m_received.append(r);
    }
}
