#include "ZuConnection.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QtQml/qqml.h>

#include <climits>
#include <cmath>

namespace {

// The socket buffers no more than this beyond our own read buffer; a peer
// that sends faster than we cut frames is held back by TCP itself.
constexpr qint64 SocketReadBufferSize = 64 * 1024;

const QString kRecipient = QStringLiteral("recipient");
const QString kApp = QStringLiteral("app");

void registerQmlType()
{
    static const bool registered = [] {
        qmlRegisterType<ZuConnection>("Velmora", 1, 0, "Connection");
        return true;
    }();
    Q_UNUSED(registered)
}

} // namespace

ZuConnection::ZuConnection(const QString& name, const QString& address, int port,
                           QTcpSocket* socket, int type, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_name(name)
    , m_address(address)
    , m_type(type)
    , m_port(port)
{
    registerQmlType();
    if (m_socket) {
        // Ours from now on, whoever created it.
        m_socket->setParent(nullptr);
        m_socket->setReadBufferSize(SocketReadBufferSize);
        if (m_type == Wired)
            connectSocket();
    }
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::CoarseTimer);
    m_timer->setInterval(1);
    connect(m_timer, &QTimer::timeout, this, &ZuConnection::tick);
    m_timer->start();
    m_pingWatch.start();
}

ZuConnection::~ZuConnection()
{
    if (m_socket) {
        disconnectSocket();
        m_socket->close();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
}

void ZuConnection::setName(const QString& name)
{
    m_name = name.left(MaxNameLength);
    // Never half a surrogate pair at the cut.
    if (m_name.size() < name.size() && !m_name.isEmpty() && m_name.at(m_name.size() - 1).isHighSurrogate())
        m_name.chop(1);
    emit nameChanged();
}

void ZuConnection::setActive(bool active)
{
    m_active = active;
    emit activeChanged();
}

void ZuConnection::setLatency(float ms)
{
    if (!std::isfinite(ms))
        return;
    addLatencySample(static_cast<qint64>(qBound(-2147483648.0, double(ms), 2147483647.0)));
}

void ZuConnection::setVersion(float version)
{
    m_version = version;
    emit versionChanged();
}

void ZuConnection::activate()
{
    m_readBuffer.clear();
    m_partialFrameWatch.invalidate();
    m_latency = 0.0f;
    m_latencySamples.clear();
    if (m_type == Wireless && !m_address.isEmpty() && m_port != 0) {
        if (!m_socket) {
            m_socket = new QTcpSocket(this);
            m_socket->setReadBufferSize(SocketReadBufferSize);
            connectSocket();
        }
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            m_socket->connectToHost(m_address, static_cast<quint16>(m_port), QIODevice::ReadWrite);
    }
    m_active = true;
    emit activeChanged();
}

void ZuConnection::deactivate()
{
    if (m_type == Wireless && m_socket) {
        disconnectSocket();
        m_socket->close();
        m_socket = nullptr; // stays a child until the connection goes
    }
    m_active = false;
    emit activeChanged();
}

void ZuConnection::sendPing()
{
    m_pingWatch.restart();
    m_latencyWatch.start();
    QJsonObject ping;
    ping.insert(kRecipient, kApp);
    ping.insert(QStringLiteral("connection_name"), m_name);
    ping.insert(QStringLiteral("connection_type"),
                m_type == Wired ? QStringLiteral("wired") : QStringLiteral("wireless"));
    ping.insert(QStringLiteral("ping"), QString());
    write(ping, false);
}

void ZuConnection::write(const QJsonObject& message, bool urgent)
{
    if (!m_active || !m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    QJsonObject object = message;
    object.insert(QStringLiteral("sender"), QCoreApplication::applicationName());
    const QByteArray frame = ZuFrameReader::encode(object);
    if (unsentBytes() + frame.size() > MaxUnsentBytes) {
        dropPeer("the peer does not read what it is sent");
        return;
    }
    if (urgent) {
        m_socket->write(frame);
        m_socket->flush();
    } else {
        m_writeQueue.append(frame);
        m_queuedBytes += frame.size();
        wake();
    }
}

qint64 ZuConnection::unsentBytes() const
{
    return m_queuedBytes + (m_socket ? m_socket->bytesToWrite() : 0);
}

void ZuConnection::write(const QJsonObject& message)
{
    write(message, false);
}

void ZuConnection::terminate()
{
    if (m_socket)
        m_socket->close();
}

void ZuConnection::readyRead()
{
    pullFromSocket();
    wake();
}

void ZuConnection::error(QAbstractSocket::SocketError socketError)
{
    qDebug() << "ZuConnection::error" << int(socketError);
    if (m_active && socketError == QAbstractSocket::RemoteHostClosedError)
        emit disconnected();
    else if (!m_active && socketError == QAbstractSocket::SocketTimeoutError)
        emit socketTimeoutError();
}

void ZuConnection::receive(const QByteArray& bytes)
{
    if (m_readBuffer.failed())
        return;
    if (!m_readBuffer.append(bytes)) {
        dropPeer("more unread data than any frame can hold");
        return;
    }
    wake();
}

void ZuConnection::cutFrames()
{
    QPointer<ZuConnection> self(this);
    pullFromSocket();
    if (!self)
        return;
    for (int i = 0; i < MaxFramesPerTick; ++i) {
        QJsonObject object;
        const ZuFrameReader::Result result = m_readBuffer.next(&object);
        if (result == ZuFrameReader::NeedMore)
            break;
        if (result == ZuFrameReader::Invalid) {
            dropPeer("frame length out of range");
            break;
        }
        // A whole frame came: the next one gets its own time.
        m_partialFrameWatch.invalidate();
        emit incomingData(object);
        if (!self)
            return;
        handleLinkMessage(object);
        // Room was made: take what the socket holds back.
        pullFromSocket();
        if (!self)
            return;
    }
    watchPartialFrame();
}

void ZuConnection::watchPartialFrame()
{
    if (m_readBuffer.buffered() == 0 || m_readBuffer.failed()) {
        m_partialFrameWatch.invalidate();
        return;
    }
    if (!m_partialFrameWatch.isValid()) {
        m_partialFrameWatch.start();
        return;
    }
    if (m_partialFrameWatch.elapsed() > m_frameTimeoutMs) {
        m_partialFrameWatch.invalidate();
        dropPeer("a frame stayed incomplete");
    }
}

void ZuConnection::tick()
{
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState) {
        while (!m_writeQueue.isEmpty()) {
            QByteArray& frame = m_writeQueue.first();
            const qint64 written = m_socket->write(frame);
            if (written < 0)
                break;
            m_queuedBytes -= written;
            if (written < frame.size()) {
                // Keep only the unsent tail, so no byte goes out twice.
                frame.remove(0, int(written));
                break;
            }
            m_writeQueue.removeFirst();
        }
        m_socket->flush();
    }
    QPointer<ZuConnection> self(this);
    cutFrames();
    if (!self)
        return;
    if (m_pingWatch.elapsed() > PingIntervalMs)
        sendPing();
    schedule();
}

void ZuConnection::schedule()
{
    const bool busy = !m_writeQueue.isEmpty() || m_readBuffer.buffered() > 0
                      || (m_socket && m_socket->bytesAvailable() > 0);
    const qint64 untilPing = PingIntervalMs + 1 - m_pingWatch.elapsed();
    m_timer->setInterval(busy ? 1 : int(qBound<qint64>(1, untilPing, PingIntervalMs + 1)));
}

void ZuConnection::wake()
{
    if (m_timer->interval() > 1)
        m_timer->start(1);
}

void ZuConnection::connectSocket()
{
#if QT_VERSION >= QT_VERSION_CHECK(5, 15, 0)
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &ZuConnection::error,
            Qt::UniqueConnection);
#else
    connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QAbstractSocket::error), this,
            &ZuConnection::error, Qt::UniqueConnection);
#endif
    connect(m_socket, &QAbstractSocket::connected, this, &ZuConnection::connected,
            Qt::UniqueConnection);
    connect(m_socket, &QAbstractSocket::disconnected, this, &ZuConnection::disconnected,
            Qt::UniqueConnection);
    connect(m_socket, &QIODevice::readyRead, this, &ZuConnection::readyRead, Qt::UniqueConnection);
}

void ZuConnection::disconnectSocket()
{
    if (m_socket)
        disconnect(m_socket, nullptr, this, nullptr);
}

void ZuConnection::pullFromSocket()
{
    if (!m_socket || m_readBuffer.failed())
        return;
    const qint64 take = qMin<qint64>(m_socket->bytesAvailable(), m_readBuffer.room());
    if (take > 0)
        receive(m_socket->read(take));
}

void ZuConnection::handleLinkMessage(const QJsonObject& message)
{
    if (message.value(kRecipient).toString() != kApp)
        return;
    if (message.contains(QStringLiteral("pong"))) {
        // A pong before our first ping answers nothing.
        if (m_latencyWatch.isValid())
            addLatencySample(m_latencyWatch.elapsed());
    } else if (message.contains(QStringLiteral("device_name"))) {
        // Kept verbatim: screens show it as plain text.
        setName(message.value(QStringLiteral("device_name")).toString());
    }
}

void ZuConnection::addLatencySample(qint64 ms)
{
    m_latencySamples.append(static_cast<qint32>(qBound<qint64>(INT_MIN, ms, INT_MAX)));
    while (m_latencySamples.size() > MaxLatencySamples)
        m_latencySamples.removeFirst();
    qint64 sum = 0;
    for (qint32 sample : qAsConst(m_latencySamples))
        sum += sample;
    m_latency = float(double(sum) / m_latencySamples.size() * 0.5);
    emit latencyChanged();
}

void ZuConnection::dropPeer(const char* why)
{
    qWarning("ZuConnection: closing %s: %s", qPrintable(m_name), why);
    m_writeQueue.clear();
    m_queuedBytes = 0;
    if (m_socket)
        m_socket->abort();
}
