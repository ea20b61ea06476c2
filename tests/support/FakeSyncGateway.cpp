#include "FakeSyncGateway.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpSocket>

#include <deque>

#include <zlib.h>

namespace {

const QByteArray kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// In the order this gateway prefers them.
const QList<QByteArray> kSubprotocols = {"BLIP_3+CBMobile_3", "BLIP_3+CBMobile_2"};
enum Opcode { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// Message types, the low three bits of a frame's flags.
enum Type { MSG = 0, RPY = 1, ERR = 2, ACKMSG = 4, ACKRPY = 5 };
// The flags above the type. The protocol document's own table gives
// Compressed 0x04, Urgent 0x08, NoReply 0x10, MoreComing 0x20, which would
// overlap the type field that holds ACKMSG (4) and ACKRPY (5); gateways use
// these values, one bit higher.
enum Flag { TypeMask = 0x07, Compressed = 0x08, Urgent = 0x10, NoReply = 0x20, MoreComing = 0x40 };

// Message data per frame that this end sends, and how often it acknowledges
// the data of a long incoming message.
constexpr int kFrameDataBytes = 16384;
constexpr qint64 kAckInterval = 50000;
constexpr qint64 kMaxMessageBytes = qint64(64) << 20;
constexpr int kMaxOpenMessages = 256;
constexpr quint64 kMaxWebSocketPayload = quint64(64) << 20;
constexpr int kMaxHandshakeBytes = 16384;
constexpr int kDefaultBatch = 200;
constexpr int kMaxBatch = 1000;
// Every sync flush of a deflate stream ends with these bytes; frames leave
// them out.
const QByteArray kFlushTrailer("\x00\x00\xFF\xFF", 4);

void writeVarint(QByteArray& out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

bool readVarint(const QByteArray& in, int* at, quint64* value)
{
    quint64 result = 0;
    for (int shift = 0; shift < 64 && *at < in.size(); shift += 7) {
        const quint8 byte = quint8(in[(*at)++]);
        if (shift == 63 && byte > 1)
            return false;
        result |= quint64(byte & 0x7F) << shift;
        if (!(byte & 0x80)) {
            *value = result;
            return true;
        }
    }
    return false;
}

quint32 runningCrc(quint32 crc, const QByteArray& bytes)
{
    return quint32(crc32(crc, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
}

void writeBigEndian32(QByteArray& out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char(value >> shift));
}

// "3-abc" is of generation 3; 0 for anything that is not a revision id.
int generationOf(const QString& revision)
{
    const int dash = revision.indexOf('-');
    if (dash <= 0 || dash == revision.size() - 1)
        return 0;
    bool ok = false;
    const int generation = revision.left(dash).toInt(&ok);
    return ok && generation > 0 ? generation : 0;
}

QString digestOf(const QByteArray& bytes)
{
    return "sha1-" + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toBase64());
}

bool isDigest(const QString& digest)
{
    if (!digest.startsWith("sha1-"))
        return false;
    const QByteArray text = digest.mid(5).toLatin1();
    const QByteArray bytes = QByteArray::fromBase64(text);
    return bytes.size() == 20 && bytes.toBase64() == text;
}

QJsonValue parseJson(const QByteArray& bytes)
{
    QJsonParseError error;
    // Wrapped, so that a top-level value of any kind parses.
    const QJsonDocument document = QJsonDocument::fromJson("[" + bytes + "]", &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        return QJsonValue(QJsonValue::Undefined);
    return document.array().at(0);
}

QByteArray toJson(const QJsonValue& value)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

QStringList channelsOf(const QJsonObject& body)
{
    QStringList channels;
    for (const QJsonValue& channel : body.value("channels").toArray())
        channels.append(channel.toString());
    return channels;
}

bool isTrue(const QByteArray& value)
{
    return value == "1" || value == "true";
}

// Replies list trailing "nothing to say" entries implicitly.
QJsonArray withoutTrailingZeros(QJsonArray answers)
{
    while (!answers.isEmpty() && answers.last().isDouble() && answers.last().toDouble() == 0)
        answers.removeLast();
    return answers;
}

// One direction's raw deflate stream, kept for the connection's life.
class Deflater
{
public:
    Deflater()
    {
        m_stream = z_stream();
        m_ok = deflateInit2(&m_stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() { deflateEnd(&m_stream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Whole blocks of the data, the flush marker left out.
    QByteArray compress(const QByteArray& data)
    {
        QByteArray out;
        if (!m_ok)
            return out;
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        m_stream.avail_in = uInt(data.size());
        char buffer[16384];
        do {
            m_stream.next_out = reinterpret_cast<Bytef*>(buffer);
            m_stream.avail_out = sizeof buffer;
            const int result = deflate(&m_stream, Z_SYNC_FLUSH);
            if (result != Z_OK && result != Z_BUF_ERROR)
                break;
            out.append(buffer, int(sizeof buffer - m_stream.avail_out));
        } while (m_stream.avail_out == 0);
        if (out.endsWith(kFlushTrailer))
            out.chop(kFlushTrailer.size());
        return out;
    }

private:
    z_stream m_stream;
    bool m_ok = false;
};

// The other direction's raw inflate stream.
class Inflater
{
public:
    Inflater()
    {
        m_stream = z_stream();
        m_ok = inflateInit2(&m_stream, -15) == Z_OK;
    }
    ~Inflater() { inflateEnd(&m_stream); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // False for data that is not deflate blocks, or that inflates past limit.
    bool decompress(const QByteArray& data, QByteArray* out, qint64 limit)
    {
        if (!m_ok)
            return false;
        const QByteArray input = data + kFlushTrailer;
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
        m_stream.avail_in = uInt(input.size());
        char buffer[16384];
        for (;;) {
            m_stream.next_out = reinterpret_cast<Bytef*>(buffer);
            m_stream.avail_out = sizeof buffer;
            const int result = inflate(&m_stream, Z_SYNC_FLUSH);
            if (result != Z_OK && result != Z_BUF_ERROR) {
                // A final block would end the stream the connection shares.
                m_ok = false;
                return false;
            }
            out->append(buffer, int(sizeof buffer - m_stream.avail_out));
            if (out->size() > limit)
                return false;
            if (m_stream.avail_out != 0 || result == Z_BUF_ERROR)
                break;
        }
        return m_stream.avail_in == 0;
    }

private:
    z_stream m_stream;
    bool m_ok = false;
};

} // namespace

struct FakeSyncGateway::Message
{
    quint64 number = 0;
    int type = MSG;
    bool noReply = false;
    Properties properties;
    QByteArray body;

    QByteArray property(const QByteArray& name) const
    {
        for (const auto& property : properties) {
            if (property.first == name)
                return property.second;
        }
        return QByteArray();
    }
    QByteArray profile() const { return property("Profile"); }
};

struct FakeSyncGateway::Connection : public QObject
{
    using QObject::QObject;

    QTcpSocket* socket = nullptr;
    QByteArray in;
    bool upgraded = false;
    // Nothing more is read or sent.
    bool closed = false;
    QString user;
    QByteArray protocol;
    QByteArray fragments;
    bool fragmented = false;

    Deflater deflater;
    Inflater inflater;
    quint32 sentChecksum = 0;
    quint32 receivedChecksum = 0;
    quint64 nextRequestNumber = 1;
    quint64 lastRequestNumber = 0;
    struct Incoming
    {
        QByteArray data;
        qint64 unacknowledged = 0;
        int flags = 0;
    };
    QMap<QPair<bool, quint64>, Incoming> incoming; // (is a reply, number)
    QHash<quint64, std::function<void(const Message&)>> pending;
    // Messages going out as the client acknowledges them.
    struct Outgoing
    {
        quint64 number = 0;
        int flags = 0;
        bool compressed = false;
        QByteArray data;
        qint64 sent = 0;
        qint64 acknowledged = 0;
    };
    std::deque<Outgoing> outgoing;

    bool subscribed = false;
    bool filtered = false;
    QStringList channels;
    int batch = kDefaultBatch;
};

struct FakeSyncGateway::PushedRevision
{
    Message request;
    QString id;
    QString revision;
    QStringList history;
    bool deleted = false;
    QJsonObject body;
    QList<QPair<QString, qint64>> missing; // digest, length
    QStringList toProve;
    QHash<QString, QByteArray> fetched;
};

FakeSyncGateway::FakeSyncGateway(const QString& database, QObject* parent)
    : QTcpServer(parent)
    , m_database(database)
{
}

FakeSyncGateway::~FakeSyncGateway()
{
    // A socket ended with its connection reports no disconnection here.
    for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
        socket->disconnect(this);
        socket->abort();
    }
}

bool FakeSyncGateway::start()
{
    return listen(QHostAddress::LocalHost, 0);
}

void FakeSyncGateway::acceptSession(const QString& cookieName, const QString& sessionId, const QString& userId)
{
    m_sessions.insert(QString("%1=%2").arg(cookieName, sessionId).toUtf8(), userId);
}

// --- WebSocket --------------------------------------------------------------

void FakeSyncGateway::incomingConnection(qintptr descriptor)
{
    auto* connection = new Connection(this);
    connection->socket = new QTcpSocket(connection);
    if (!connection->socket->setSocketDescriptor(descriptor)) {
        delete connection;
        return;
    }
    m_connections.append(connection);
    connect(connection->socket, &QTcpSocket::readyRead, this, [this, connection] { onReadable(connection); });
    connect(connection->socket, &QTcpSocket::disconnected, this, [this, connection] { remove(connection); });
}

void FakeSyncGateway::remove(Connection* connection)
{
    if (!m_connections.removeOne(connection))
        return;
    connection->closed = true;
    connection->pending.clear();
    // It may be in the middle of reading its frames.
    connection->deleteLater();
}

void FakeSyncGateway::setReading(bool reading)
{
    m_reading = reading;
    for (Connection* connection : QList<Connection*>(m_connections)) {
        // A full read buffer stops the socket taking more from the kernel,
        // and the client's writes back up behind it.
        connection->socket->setReadBufferSize(reading ? 0 : 1);
        if (reading)
            onReadable(connection);
    }
}

void FakeSyncGateway::onReadable(Connection* connection)
{
    if (!m_reading && !connection->closed)
        return;
    if (connection->closed || (connection->upgraded ? m_mute : m_silent)) {
        connection->socket->readAll();
        return;
    }
    if (connection->upgraded)
        readWebSocketFrames(connection);
    else
        readHandshake(connection);
}

void FakeSyncGateway::readHandshake(Connection* connection)
{
    connection->in.append(connection->socket->readAll());
    auto refuse = [connection](const QByteArray& status) {
        connection->closed = true;
        connection->socket->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        connection->socket->disconnectFromHost();
    };
    const int end = connection->in.indexOf("\r\n\r\n");
    if (end < 0) {
        if (connection->in.size() > kMaxHandshakeBytes)
            refuse("431 Request Header Fields Too Large");
        return;
    }
    const QList<QByteArray> lines = connection->in.left(end).split('\n');
    connection->in.remove(0, end + 4);
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    QHash<QByteArray, QByteArray> headers;
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const QByteArray target = requestLine.value(1);
    const QByteArray cookie = headers.value("cookie");
    const QByteArray offered = headers.value("sec-websocket-protocol");
    m_paths.append(target);
    m_cookies.append(cookie);
    m_protocols.append(offered);

    if (requestLine.value(0) != "GET" || target.split('?').first() != path().toUtf8()) {
        refuse("404 Not Found");
        return;
    }
    if (!headers.value("upgrade").toLower().contains("websocket") || headers.value("sec-websocket-key").isEmpty()
        || headers.value("sec-websocket-version") != "13") {
        refuse("400 Bad Request");
        return;
    }
    QString user;
    for (const QByteArray& pair : cookie.split(';')) {
        if (user.isEmpty())
            user = m_sessions.value(pair.trimmed());
    }
    if (user.isEmpty()) {
        refuse("401 Unauthorized");
        return;
    }
    QByteArray protocol;
    for (const QByteArray& name : offered.split(',')) {
        if (protocol.isEmpty() && kSubprotocols.contains(name.trimmed()))
            protocol = name.trimmed();
    }
    if (protocol.isEmpty()) {
        refuse("400 Bad Request");
        return;
    }
    const QByteArray accept =
        QCryptographicHash::hash(headers.value("sec-websocket-key") + kWebSocketGuid, QCryptographicHash::Sha1)
            .toBase64();
    connection->socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: " + accept + "\r\nSec-WebSocket-Protocol: " + protocol
                              + "\r\n\r\n");
    connection->upgraded = true;
    connection->user = user;
    connection->protocol = protocol;
    emit connectionOpened();
    if (!connection->in.isEmpty() && !m_mute)
        readWebSocketFrames(connection);
}

void FakeSyncGateway::writeWebSocketFrame(Connection* connection, int opcode, const QByteArray& payload)
{
    if (connection->socket->state() != QAbstractSocket::ConnectedState)
        return;
    // A server's frames go unmasked.
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    if (payload.size() < 126) {
        frame.append(char(payload.size()));
    } else if (payload.size() < 65536) {
        frame.append(char(126));
        frame.append(char(payload.size() >> 8));
        frame.append(char(payload.size()));
    } else {
        frame.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char(quint64(payload.size()) >> shift));
    }
    frame.append(payload);
    connection->socket->write(frame);
}

void FakeSyncGateway::failConnection(Connection* connection, int code, const QString& why)
{
    if (connection->closed)
        return;
    qDebug().noquote() << "gateway double: closing a connection:" << why;
    QByteArray payload;
    payload.append(char(code >> 8)).append(char(code & 0xFF));
    writeWebSocketFrame(connection, Close, payload);
    connection->closed = true;
    connection->socket->disconnectFromHost();
}

void FakeSyncGateway::readWebSocketFrames(Connection* connection)
{
    QByteArray& in = connection->in;
    in.append(connection->socket->readAll());
    while (!connection->closed && in.size() >= 2) {
        const quint8 first = quint8(in[0]);
        const quint8 second = quint8(in[1]);
        const bool fin = first & 0x80;
        const int opcode = first & 0x0F;
        quint64 length = second & 0x7F;
        int at = 2;
        if (length == 126) {
            if (in.size() < 4)
                return;
            length = (quint64(quint8(in[2])) << 8) | quint8(in[3]);
            at = 4;
        } else if (length == 127) {
            if (in.size() < 10)
                return;
            length = 0;
            for (int i = 2; i < 10; ++i)
                length = (length << 8) | quint8(in[i]);
            at = 10;
        }
        if (first & 0x70)
            return failConnection(connection, 1002, "reserved WebSocket bits set");
        if (!(second & 0x80))
            return failConnection(connection, 1002, "an unmasked client frame");
        if (length > kMaxWebSocketPayload)
            return failConnection(connection, 1009, "a WebSocket frame over the size limit");
        if ((opcode & 0x08) && (!fin || length > 125))
            return failConnection(connection, 1002, "a malformed control frame");
        if (in.size() < at + 4 || quint64(in.size() - at - 4) < length)
            return;
        const QByteArray mask = in.mid(at, 4);
        QByteArray payload = in.mid(at + 4, int(length));
        for (int i = 0; i < payload.size(); ++i)
            payload[i] = char(payload[i] ^ mask[i % 4]);
        in.remove(0, at + 4 + int(length));

        switch (opcode) {
        case Close:
            // The handshake's answer, with the peer's code.
            writeWebSocketFrame(connection, Close, payload.left(2));
            connection->closed = true;
            connection->socket->disconnectFromHost();
            return;
        case Ping:
            writeWebSocketFrame(connection, Pong, payload);
            break;
        case Pong:
            break;
        case Text:
            return failConnection(connection, 1003, "a text message");
        case Binary:
        case Continuation:
            if ((opcode == Binary) == connection->fragmented)
                return failConnection(connection, 1002, "a message fragment out of order");
            connection->fragments.append(payload);
            connection->fragmented = !fin;
            if (quint64(connection->fragments.size()) > kMaxWebSocketPayload)
                return failConnection(connection, 1009, "a WebSocket message over the size limit");
            if (fin) {
                const QByteArray frame = connection->fragments;
                connection->fragments.clear();
                if (!receiveBlipFrame(connection, frame))
                    return;
            }
            break;
        default:
            return failConnection(connection, 1002, "an unknown WebSocket opcode");
        }
    }
}

// --- messages -----------------------------------------------------------

bool FakeSyncGateway::receiveBlipFrame(Connection* connection, const QByteArray& frame)
{
    auto fatal = [this, connection](const QString& why) {
        failConnection(connection, 1002, why);
        return false;
    };
    int at = 0;
    quint64 number = 0;
    quint64 flags = 0;
    if (!readVarint(frame, &at, &number) || !readVarint(frame, &at, &flags))
        return fatal("a frame without a whole header");
    const int type = int(flags & TypeMask);
    if (type == ACKMSG || type == ACKRPY) {
        // The body counts the bytes of our message the client has taken.
        quint64 taken = 0;
        if (!readVarint(frame, &at, &taken))
            return fatal("a malformed acknowledgement");
        ++m_acknowledgements;
        const int acknowledgedType = type == ACKMSG ? MSG : RPY;
        for (Connection::Outgoing& message : connection->outgoing) {
            const int messageType = message.flags & TypeMask;
            if (message.number == number && (messageType == acknowledgedType || (type == ACKRPY && messageType == ERR)))
                message.acknowledged = qMax(message.acknowledged, qint64(taken));
        }
        sendWaitingFrames(connection);
        return true;
    }
    if (frame.size() - at < 4)
        return fatal("a frame without its checksum");
    QByteArray data = frame.mid(at, frame.size() - at - 4);
    quint32 checksum = 0;
    for (int i = frame.size() - 4; i < frame.size(); ++i)
        checksum = (checksum << 8) | quint8(frame[i]);
    if (flags & Compressed) {
        QByteArray inflated;
        if (!connection->inflater.decompress(data, &inflated, kMaxMessageBytes))
            return fatal("invalid deflate data");
        data = inflated;
    }
    connection->receivedChecksum = runningCrc(connection->receivedChecksum, data);
    if (checksum != connection->receivedChecksum)
        return fatal("a frame checksum that does not match");
    if (type != MSG && type != RPY && type != ERR)
        return true; // an unknown type: the frame is ignored

    const bool isReply = type != MSG;
    const QPair<bool, quint64> key(isReply, number);
    auto open = connection->incoming.find(key);
    if (open == connection->incoming.end()) {
        // A frame of a message already complete is ignored.
        if (!isReply) {
            if (number <= connection->lastRequestNumber)
                return true;
            connection->lastRequestNumber = number;
        } else if (!connection->pending.contains(number)) {
            return true;
        }
        if (connection->incoming.size() >= kMaxOpenMessages)
            return fatal("too many messages under way at once");
        open = connection->incoming.insert(key, Connection::Incoming());
        open->flags = int(flags);
    }
    if (open->data.size() + qint64(data.size()) > kMaxMessageBytes)
        return fatal("a message over the size limit");
    open->data.append(data);
    open->unacknowledged += data.size();
    if (flags & MoreComing) {
        if (open->unacknowledged >= kAckInterval) {
            open->unacknowledged = 0;
            QByteArray ack;
            writeVarint(ack, number);
            writeVarint(ack, quint64((isReply ? ACKRPY : ACKMSG) | Urgent | NoReply));
            writeVarint(ack, quint64(open->data.size()));
            writeWebSocketFrame(connection, Binary, ack);
        }
        return true;
    }
    // The first frame's flags say whether a reply is wanted.
    const Connection::Incoming whole = connection->incoming.take(key);
    deliver(connection, type, whole.flags, number, whole.data);
    return !connection->closed;
}

void FakeSyncGateway::deliver(Connection* connection, int type, int flags, quint64 number, const QByteArray& data)
{
    Message message;
    message.type = type;
    message.number = number;
    message.noReply = type == MSG && (flags & NoReply);
    int at = 0;
    quint64 length = 0;
    bool wellFormed = readVarint(data, &at, &length) && length <= quint64(data.size() - at);
    if (wellFormed && length > 0) {
        const QByteArray properties = data.mid(at, int(length));
        QList<QByteArray> texts = properties.split('\0');
        // Every text ends with a zero byte, keys and values in pairs.
        wellFormed = properties.endsWith('\0') && texts.size() % 2 == 1;
        texts.removeLast();
        for (int i = 0; wellFormed && i + 1 < texts.size(); i += 2) {
            wellFormed = QString::fromUtf8(texts[i]).toUtf8() == texts[i]
                && QString::fromUtf8(texts[i + 1]).toUtf8() == texts[i + 1];
            message.properties.append(qMakePair(QByteArray(texts[i]), QByteArray(texts[i + 1])));
        }
    }
    if (!wellFormed) {
        // A frame error: the message is dropped, and its sender told.
        message.properties.clear();
        if (type == MSG) {
            replyError(connection, message, "BLIP", 400, "malformed properties");
        } else if (auto handler = connection->pending.take(number)) {
            Message error;
            error.type = ERR;
            error.properties = {{"Error-Domain", "BLIP"}, {"Error-Code", "400"}};
            handler(error);
        }
        return;
    }
    message.body = data.mid(at + int(length));
    if (type == MSG) {
        m_profiles.append(QString::fromUtf8(message.profile()));
        onRequest(connection, message);
    } else if (auto handler = connection->pending.take(number)) {
        handler(message);
    }
}

void FakeSyncGateway::send(Connection* connection, const Message& message, bool compressed)
{
    if (connection->closed)
        return;
    QByteArray properties;
    for (const auto& property : message.properties)
        properties.append(property.first).append('\0').append(property.second).append('\0');
    QByteArray data;
    writeVarint(data, quint64(properties.size()));
    data.append(properties).append(message.body);

    const int flags = message.type | (message.noReply ? NoReply : 0) | (compressed ? Compressed : 0);
    if (m_waitForAcks) {
        Connection::Outgoing waiting;
        waiting.number = message.number;
        waiting.flags = flags;
        waiting.compressed = compressed;
        waiting.data = data;
        connection->outgoing.push_back(waiting);
        sendWaitingFrames(connection);
        return;
    }
    for (int at = 0; at < data.size(); at += kFrameDataBytes) {
        const QByteArray chunk = data.mid(at, kFrameDataBytes);
        const bool more = at + kFrameDataBytes < data.size();
        QByteArray frame;
        writeVarint(frame, message.number);
        writeVarint(frame, quint64(flags | (more ? MoreComing : 0)));
        // The checksum runs over the data as it was before compression.
        connection->sentChecksum = runningCrc(connection->sentChecksum, chunk);
        frame.append(compressed ? connection->deflater.compress(chunk) : chunk);
        writeBigEndian32(frame, connection->sentChecksum);
        writeWebSocketFrame(connection, Binary, frame);
    }
}

void FakeSyncGateway::sendWaitingFrames(Connection* connection)
{
    // One frame of each waiting message in turn, as far as each one's
    // window allows: a long message held back does not hold the rest.
    bool sentAny = true;
    while (sentAny && !connection->closed) {
        sentAny = false;
        for (auto it = connection->outgoing.begin(); it != connection->outgoing.end();) {
            Connection::Outgoing& message = *it;
            if (message.sent - message.acknowledged >= kAckWindow) {
                ++it;
                continue;
            }
            const QByteArray chunk = message.data.mid(int(message.sent), kFrameDataBytes);
            message.sent += chunk.size();
            const bool more = message.sent < message.data.size();
            QByteArray frame;
            writeVarint(frame, message.number);
            writeVarint(frame, quint64(message.flags | (more ? MoreComing : 0)));
            connection->sentChecksum = runningCrc(connection->sentChecksum, chunk);
            frame.append(message.compressed ? connection->deflater.compress(chunk) : chunk);
            writeBigEndian32(frame, connection->sentChecksum);
            writeWebSocketFrame(connection, Binary, frame);
            sentAny = true;
            it = more ? it + 1 : connection->outgoing.erase(it);
        }
    }
}

void FakeSyncGateway::request(Connection* connection, Message message, bool compressed,
                              std::function<void(const Message&)> onReply)
{
    message.type = MSG;
    message.number = connection->nextRequestNumber++;
    message.noReply = !onReply;
    if (onReply)
        connection->pending.insert(message.number, std::move(onReply));
    send(connection, message, compressed);
}

void FakeSyncGateway::reply(Connection* connection, const Message& request, const QByteArray& body, bool compressed,
                            const Properties& properties)
{
    if (request.noReply)
        return;
    Message reply;
    reply.type = RPY;
    reply.number = request.number;
    reply.properties = properties;
    reply.body = body;
    send(connection, reply, compressed);
}

void FakeSyncGateway::replyError(Connection* connection, const Message& request, const QByteArray& domain, int code,
                                 const QByteArray& text)
{
    if (request.noReply)
        return;
    Message error;
    error.type = ERR;
    error.number = request.number;
    error.properties = {{"Error-Domain", domain}, {"Error-Code", QByteArray::number(code)}};
    error.body = text;
    send(connection, error, false);
}

// --- replication ------------------------------------------------------------

void FakeSyncGateway::onRequest(Connection* connection, const Message& request)
{
    if (!m_answering)
        return;
    const QByteArray profile = request.profile();
    if (profile == "getCheckpoint")
        onGetCheckpoint(connection, request);
    else if (profile == "setCheckpoint")
        onSetCheckpoint(connection, request);
    else if (profile == "subChanges")
        onSubChanges(connection, request);
    else if (profile == "changes")
        onChanges(connection, request);
    else if (profile == "proposeChanges")
        onProposeChanges(connection, request);
    else if (profile == "rev")
        onRev(connection, request);
    else if (profile == "getAttachment")
        onGetAttachment(connection, request);
    else
        replyError(connection, request, "BLIP", 404, "no handler for " + profile);
}

void FakeSyncGateway::onGetCheckpoint(Connection* connection, const Message& request)
{
    const QByteArray client = request.property("client");
    if (!m_checkpoints.contains(client)) {
        replyError(connection, request, "HTTP", 404, "missing");
        return;
    }
    const auto& checkpoint = m_checkpoints[client];
    reply(connection, request, checkpoint.second, false, {{"rev", checkpoint.first}});
}

void FakeSyncGateway::onSetCheckpoint(Connection* connection, const Message& request)
{
    const QByteArray client = request.property("client");
    if (client.isEmpty()) {
        replyError(connection, request, "HTTP", 400, "no client");
        return;
    }
    const QByteArray current = m_checkpoints.value(client).first;
    if (m_checkpointRefusals > 0 || request.property("rev") != current) {
        m_checkpointRefusals = qMax(0, m_checkpointRefusals - 1);
        replyError(connection, request, "HTTP", 409, "Document update conflict");
        return;
    }
    const QByteArray next = "0-" + QByteArray::number(current.mid(2).toInt() + 1);
    m_checkpoints.insert(client, {next, request.body});
    m_checkpointsSaved.append(request.body);
    reply(connection, request, QByteArray(), false, {{"rev", next}});
}

void FakeSyncGateway::onSubChanges(Connection* connection, const Message& request)
{
    quint64 since = 0;
    const QByteArray sinceText = request.property("since");
    m_sinces.append(sinceText);
    if (!sinceText.isEmpty()) {
        // A JSON value: a number, or a number in quotes.
        const QJsonValue value = parseJson(sinceText);
        bool ok = value.isDouble() && value.toDouble() >= 0;
        if (ok)
            since = quint64(value.toDouble());
        else if (value.isString())
            since = value.toString().toULongLong(&ok);
        if (!ok) {
            replyError(connection, request, "HTTP", 400, "since is not a sequence");
            return;
        }
    }
    const QByteArray filter = request.property("filter");
    if (!filter.isEmpty() && filter != "sync_gateway/bychannel") {
        replyError(connection, request, "HTTP", 400, "unknown filter " + filter);
        return;
    }
    connection->filtered = !filter.isEmpty();
    connection->channels.clear();
    for (const QString& channel : QString::fromUtf8(request.property("channels")).split(','))
        if (!channel.trimmed().isEmpty())
            connection->channels.append(channel.trimmed());
    if (connection->filtered && connection->channels.isEmpty()) {
        replyError(connection, request, "HTTP", 400, "the channel filter names no channel");
        return;
    }
    bool ok = false;
    const int batch = request.property("batch").toInt(&ok);
    connection->batch = ok && batch > 0 ? qMin(batch, kMaxBatch) : kDefaultBatch;
    reply(connection, request, QByteArray(), false);

    QMap<quint64, QString> due; // sequence -> document
    for (auto it = m_documents.cbegin(); it != m_documents.cend(); ++it) {
        if (it->sequence > since && isSubscribedTo(connection, it.key()))
            due.insert(it->sequence, it.key());
    }
    const QStringList ids = due.values();
    for (int at = 0; at < ids.size(); at += connection->batch)
        sendChanges(connection, ids.mid(at, connection->batch));
    sendChanges(connection, {});
    connection->subscribed = isTrue(request.property("continuous"));
}

void FakeSyncGateway::sendChanges(Connection* connection, const QStringList& ids)
{
    QJsonArray changes;
    QStringList revisions;
    for (const QString& id : ids) {
        const QString revision = currentRevision(id);
        QJsonArray change{double(m_documents[id].sequence), id, revision};
        if (isDeleted(id))
            change.append(true);
        changes.append(change);
        revisions.append(revision);
    }
    Message message;
    message.properties = {{"Profile", "changes"}};
    message.body = toJson(changes);
    if (ids.isEmpty()) {
        // "Caught up" needs no answer.
        request(connection, message, m_compression);
        return;
    }
    request(connection, message, m_compression, [this, connection, ids, revisions](const Message& answer) {
        if (answer.type == ERR) {
            qDebug().noquote() << "gateway double: the client refused changes:" << answer.body;
            return;
        }
        // One entry per change: the ancestors the client has, or 0 or null
        // when it wants nothing; the trailing ones may be left out.
        const QJsonArray wanted = parseJson(answer.body).toArray();
        for (int i = 0; i < ids.size() && i < wanted.size(); ++i) {
            if (!wanted.at(i).isArray())
                continue;
            QStringList known;
            for (const QJsonValue& revision : wanted.at(i).toArray())
                known.append(revision.toString());
            sendRev(connection, ids.at(i), revisions.at(i), known);
        }
    });
}

void FakeSyncGateway::sendRev(Connection* connection, const QString& id, const QString& revision,
                              const QStringList& known)
{
    const Document document = m_documents.value(id);
    const Revision stored = document.revisions.value(revision);
    const QByteArray sequence = QByteArray::number(document.sequence);
    Message message;
    if (stored.body.isNull()) {
        // Replaced since the changes went out.
        message.properties = {{"Profile", "norev"}, {"id", id.toUtf8()}, {"rev", revision.toUtf8()},
                              {"sequence", sequence}, {"error", "404"}, {"reason", "missing"}};
        request(connection, message, false);
        return;
    }
    // Back to the first ancestor the client has.
    QStringList history;
    for (const QString& ancestor : historyOf(id, revision)) {
        history.append(ancestor);
        if (known.contains(ancestor))
            break;
    }
    message.properties = {{"Profile", "rev"}, {"id", id.toUtf8()}, {"rev", revision.toUtf8()},
                          {"sequence", sequence}};
    if (!history.isEmpty())
        message.properties.append(qMakePair(QByteArray("history"), QByteArray(history.join(',').toUtf8())));
    if (stored.deleted)
        message.properties.append(qMakePair(QByteArray("deleted"), QByteArray("1")));
    message.body = stored.body;
    request(connection, message, m_compression, [id](const Message& answer) {
        if (answer.type == ERR)
            qDebug().noquote() << "gateway double: the client refused" << id << answer.body;
    });
}

void FakeSyncGateway::onChanges(Connection* connection, const Message& request)
{
    if (m_mode == ConflictFree) {
        replyError(connection, request, "HTTP", 409, "Use 'proposeChanges' instead");
        return;
    }
    const QJsonValue changes = parseJson(request.body);
    if (!changes.isArray()) {
        replyError(connection, request, "HTTP", 400, "the changes are not a list");
        return;
    }
    QJsonArray answers;
    for (const QJsonValue& value : changes.toArray()) {
        const QJsonArray change = value.toArray();
        const QString id = change.at(1).toString();
        const QString revision = change.at(2).toString();
        const Document document = m_documents.value(id);
        if (id.isEmpty() || generationOf(revision) == 0 || document.revisions.contains(revision)) {
            answers.append(0);
            continue;
        }
        // The leaves it could descend from.
        QJsonArray known;
        for (const QString& leaf : leafRevisions(id)) {
            if (generationOf(leaf) < generationOf(revision))
                known.append(leaf);
        }
        answers.append(known);
    }
    reply(connection, request, toJson(withoutTrailingZeros(answers)), m_compression);
}

void FakeSyncGateway::onProposeChanges(Connection* connection, const Message& request)
{
    if (m_mode == AcceptsChanges) {
        replyError(connection, request, "BLIP", 404, "no handler for proposeChanges");
        return;
    }
    const QJsonValue proposals = parseJson(request.body);
    if (!proposals.isArray()) {
        replyError(connection, request, "HTTP", 400, "the proposed changes are not a list");
        return;
    }
    QJsonArray statuses;
    for (const QJsonValue& value : proposals.toArray()) {
        const QJsonArray proposal = value.toArray();
        const QString id = proposal.at(0).toString();
        const QString revision = proposal.at(1).toString();
        const QString serverRevision = proposal.at(2).toString();
        const QString current = currentRevision(id);
        if (id.isEmpty() || generationOf(revision) == 0)
            statuses.append(400);
        else if (m_documents.value(id).revisions.contains(revision))
            statuses.append(304);
        else if (!current.isEmpty() && serverRevision != current)
            statuses.append(409);
        else
            statuses.append(0);
    }
    reply(connection, request, toJson(withoutTrailingZeros(statuses)), m_compression);
}

void FakeSyncGateway::onRev(Connection* connection, const Message& request)
{
    auto fail = [this, connection, &request](int code, const QByteArray& why) {
        replyError(connection, request, "HTTP", code, why);
    };
    const QJsonValue parsed = parseJson(request.body.isEmpty() ? QByteArray("{}") : request.body);
    if (!parsed.isObject())
        return fail(400, "the body is not a JSON object");
    if (m_revisionRefusals > 0) {
        --m_revisionRefusals;
        return fail(m_refusalStatus, m_refusalStatus == 409 ? "Document update conflict" : "Service Unavailable");
    }
    auto pushed = std::make_shared<PushedRevision>();
    pushed->request = request;
    QJsonObject body = parsed.toObject();
    pushed->id = request.property("id").isEmpty() ? body.value("_id").toString()
                                                  : QString::fromUtf8(request.property("id"));
    pushed->revision = request.property("rev").isEmpty() ? body.value("_rev").toString()
                                                         : QString::fromUtf8(request.property("rev"));
    pushed->deleted = isTrue(request.property("deleted")) || body.value("_deleted").toBool();
    for (const QString& ancestor : QString::fromUtf8(request.property("history")).split(','))
        if (!ancestor.trimmed().isEmpty())
            pushed->history.append(ancestor.trimmed());

    const int generation = generationOf(pushed->revision);
    if (pushed->id.isEmpty() || generation == 0)
        return fail(400, "the revision is not well formed");
    for (int i = 0; i < pushed->history.size(); ++i) {
        if (generationOf(pushed->history[i]) != generation - 1 - i)
            return fail(400, "the history is not well formed");
    }
    static const QStringList kSpecial = {"_id", "_rev", "_deleted", "_attachments", "_revisions", "_exp"};
    for (const QString& key : body.keys()) {
        if (key.startsWith('_') && !kSpecial.contains(key))
            return fail(400, "top-level property " + key.toUtf8() + " is reserved");
    }
    for (const char* key : {"_id", "_rev", "_deleted", "_revisions"})
        body.remove(key);

    const Document existing = m_documents.value(pushed->id);
    if (!existing.revisions.isEmpty() && !mayRead(connection, existing.channels))
        return fail(403, "not your document");
    if (!pushed->deleted && !mayRead(connection, channelsOf(body)))
        return fail(403, "not your channel");

    if (existing.revisions.contains(pushed->revision))
        return reply(connection, request, QByteArray(), false);
    if (m_mode == ConflictFree && !conflictWith(pushed->id, pushed->history).isEmpty())
        return fail(409, "Document update conflict");

    // Stubs of the attachments; what the gateway lacks it fetches first.
    if (body.contains("_attachments")) {
        if (!body.value("_attachments").isObject())
            return fail(400, "_attachments is not an object");
        QJsonObject stubs;
        const QJsonObject attachments = body.value("_attachments").toObject();
        for (auto it = attachments.begin(); it != attachments.end(); ++it) {
            const QJsonObject entry = it.value().toObject();
            const QString digest = entry.value("digest").toString();
            const double length = entry.value("length").toDouble(-1);
            if (!isDigest(digest) || length < 0 || length != qint64(length))
                return fail(400, "the attachment " + it.key().toUtf8() + " is not well formed");
            const int revpos = entry.value("revpos").toInt();
            QJsonObject stub{{"digest", digest},
                             {"length", length},
                             {"revpos", revpos > 0 && revpos <= generation ? revpos : generation},
                             {"stub", true}};
            if (entry.value("content_type").isString())
                stub.insert("content_type", entry.value("content_type"));
            stubs.insert(it.key(), stub);
            const QPair<QString, qint64> wanted(digest, qint64(length));
            if (!m_blobs.contains(digest) && !pushed->missing.contains(wanted))
                pushed->missing.append(wanted);
            // One named as new in this revision, whose bytes are here already.
            else if (m_blobs.contains(digest) && m_proveAttachments && revpos == generation
                     && !pushed->toProve.contains(digest))
                pushed->toProve.append(digest);
        }
        body.insert("_attachments", stubs);
    }
    pushed->body = body;
    fetchAttachments(connection, pushed);
}

void FakeSyncGateway::fetchAttachments(Connection* connection, const std::shared_ptr<PushedRevision>& pushed)
{
    if (pushed->missing.isEmpty()) {
        proveAttachment(connection, pushed);
        return;
    }
    const QPair<QString, qint64> wanted = pushed->missing.takeFirst();
    Message get;
    get.properties = {{"Profile", "getAttachment"}, {"digest", wanted.first.toUtf8()}};
    if (connection->protocol.endsWith("CBMobile_3"))
        get.properties.append(qMakePair(QByteArray("docID"), QByteArray(pushed->id.toUtf8())));
    request(connection, get, false, [this, connection, pushed, wanted](const Message& answer) {
        QByteArray problem;
        if (answer.type != RPY)
            problem = "the attachment " + wanted.first.toUtf8() + " could not be fetched";
        else if (answer.body.size() != wanted.second || digestOf(answer.body) != wanted.first)
            problem = "the attachment does not match its digest and length " + wanted.first.toUtf8();
        if (!problem.isEmpty()) {
            replyError(connection, pushed->request, "HTTP", 400, problem);
            return;
        }
        pushed->fetched.insert(wanted.first, answer.body);
        fetchAttachments(connection, pushed);
    });
}

void FakeSyncGateway::proveAttachment(Connection* connection, const std::shared_ptr<PushedRevision>& pushed)
{
    if (pushed->toProve.isEmpty()) {
        finishRev(connection, pushed);
        return;
    }
    const QString digest = pushed->toProve.takeFirst();
    QByteArray nonce(20, '\0');
    for (char& byte : nonce)
        byte = char(QRandomGenerator::global()->bounded(256));
    // The proof: the SHA-1 of the nonce's length (one byte), the nonce and
    // the attachment, written as digests are.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArray(1, char(nonce.size())));
    hash.addData(nonce);
    hash.addData(m_blobs.value(digest));
    const QByteArray expected = "sha1-" + hash.result().toBase64();
    Message prove;
    prove.properties = {{"Profile", "proveAttachment"}, {"digest", digest.toUtf8()}};
    prove.body = nonce;
    request(connection, prove, false, [this, connection, pushed, digest, expected](const Message& answer) {
        ++m_proofsChecked;
        const bool counted = m_failedProofs <= 0;
        m_failedProofs = qMax(0, m_failedProofs - 1);
        if (answer.type != RPY || answer.body != expected || !counted) {
            replyError(connection, pushed->request, "HTTP", 403,
                       "Incorrect proof for attachment " + digest.toUtf8());
            return;
        }
        proveAttachment(connection, pushed);
    });
}

void FakeSyncGateway::finishRev(Connection* connection, const std::shared_ptr<PushedRevision>& pushed)
{
    // The document may have moved on while the attachments came.
    const bool stored = m_documents.value(pushed->id).revisions.contains(pushed->revision);
    if (!stored && m_mode == ConflictFree && !conflictWith(pushed->id, pushed->history).isEmpty()) {
        replyError(connection, pushed->request, "HTTP", 409, "Document update conflict");
        return;
    }
    const bool loseReply = m_lostReplies > 0;
    if (loseReply) {
        // Stored, and the connection gone before the reply leaves.
        --m_lostReplies;
        connection->closed = true;
    }
    if (!stored) {
        for (auto it = pushed->fetched.cbegin(); it != pushed->fetched.cend(); ++it)
            m_blobs.insert(it.key(), it.value());
        addRevision(pushed->id, pushed->revision, pushed->history, pushed->deleted,
                    QJsonDocument(pushed->body).toJson(QJsonDocument::Compact));
    }
    if (loseReply)
        connection->socket->abort();
    else
        reply(connection, pushed->request, QByteArray(), false);
}

void FakeSyncGateway::onGetAttachment(Connection* connection, const Message& request)
{
    const QString digest = QString::fromUtf8(request.property("digest"));
    const QString only = QString::fromUtf8(request.property("docID"));
    // Only an attachment of a document this session may read is served.
    bool allowed = false;
    for (auto it = m_documents.cbegin(); !allowed && it != m_documents.cend(); ++it) {
        if ((!only.isEmpty() && it.key() != only) || !mayRead(connection, it->channels))
            continue;
        for (const Revision& revision : it->revisions) {
            const QJsonObject attachments =
                QJsonDocument::fromJson(revision.body).object().value("_attachments").toObject();
            for (const QJsonValue& entry : attachments)
                allowed = allowed || entry.toObject().value("digest").toString() == digest;
        }
    }
    if (!allowed || !m_blobs.contains(digest)) {
        replyError(connection, request, "HTTP", 404, "no such attachment");
        return;
    }
    reply(connection, request, m_blobs.value(digest), false);
}

bool FakeSyncGateway::mayRead(const Connection* connection, const QStringList& channels) const
{
    for (const QString& channel : channels) {
        if (channel.startsWith(connection->user + '-'))
            return true;
    }
    return false;
}

bool FakeSyncGateway::isSubscribedTo(const Connection* connection, const QString& id) const
{
    const QStringList channels = m_documents.value(id).channels;
    if (!mayRead(connection, channels))
        return false;
    if (!connection->filtered)
        return true;
    for (const QString& channel : channels) {
        if (connection->channels.contains(channel))
            return true;
    }
    return false;
}

QString FakeSyncGateway::conflictWith(const QString& id, const QStringList& history) const
{
    const QString current = currentRevision(id);
    return current.isEmpty() || history.contains(current) ? QString() : current;
}

void FakeSyncGateway::addRevision(const QString& id, const QString& revision, const QStringList& history,
                                  bool deleted, const QByteArray& body)
{
    Document& document = m_documents[id];
    // Ancestors not held join the tree by name only, oldest first.
    QString parent;
    for (int i = history.size() - 1; i >= 0; --i) {
        if (!document.revisions.contains(history[i]))
            document.revisions.insert(history[i], Revision{parent, false, QByteArray()});
        parent = history[i];
    }
    // A replaced revision's body is gone, as on a gateway.
    if (!history.isEmpty())
        document.revisions[history.first()].body = QByteArray();
    document.revisions.insert(revision, Revision{history.value(0), deleted, body});
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    // A tombstone without channels stays where the document was.
    if (object.contains("channels"))
        document.channels = channelsOf(object);
    document.sequence = ++m_sequence;
    emit revisionStored(id);
    const QList<Connection*> connections = m_connections;
    for (Connection* connection : connections) {
        if (connection->subscribed && !connection->closed && isSubscribedTo(connection, id))
            sendChanges(connection, {id});
    }
}

QStringList FakeSyncGateway::historyOf(const QString& id, const QString& revision) const
{
    QStringList history;
    const auto& revisions = m_documents.value(id).revisions;
    for (QString at = revisions.value(revision).parent; !at.isEmpty() && !history.contains(at);
         at = revisions.value(at).parent)
        history.append(at);
    return history;
}

// --- the documents, for the tests ------------------------------------------

QString FakeSyncGateway::injectDocument(const QString& id, const QJsonObject& body, bool deleted,
                                        const QMap<QString, QByteArray>& attachments)
{
    const QString parent = currentRevision(id);
    const int generation = generationOf(parent) + 1;
    QJsonObject content = body;
    if (!attachments.isEmpty()) {
        QJsonObject stubs = content.value("_attachments").toObject();
        for (auto it = attachments.cbegin(); it != attachments.cend(); ++it) {
            const QString digest = digestOf(it.value());
            m_blobs.insert(digest, it.value());
            stubs.insert(it.key(), QJsonObject{{"content_type", "application/octet-stream"},
                                               {"digest", digest},
                                               {"length", it.value().size()},
                                               {"revpos", generation},
                                               {"stub", true}});
        }
        content.insert("_attachments", stubs);
    }
    const QByteArray bytes = QJsonDocument(content).toJson(QJsonDocument::Compact);
    const QByteArray seed = parent.toUtf8() + (deleted ? "\1" : "\0") + bytes;
    const QString revision = QString("%1-%2").arg(generation).arg(
        QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Md5).toHex()));
    QStringList history;
    if (!parent.isEmpty())
        history = QStringList{parent} + historyOf(id, parent);
    addRevision(id, revision, history, deleted, bytes);
    return revision;
}

QStringList FakeSyncGateway::leafRevisions(const QString& id) const
{
    const Document document = m_documents.value(id);
    QSet<QString> parents;
    for (const Revision& revision : document.revisions)
        parents.insert(revision.parent);
    QStringList leaves;
    for (auto it = document.revisions.cbegin(); it != document.revisions.cend(); ++it) {
        if (!parents.contains(it.key()))
            leaves.append(it.key());
    }
    return leaves;
}

QString FakeSyncGateway::currentRevision(const QString& id) const
{
    const Document document = m_documents.value(id);
    QString best;
    bool bestLive = false;
    for (const QString& leaf : leafRevisions(id)) {
        const bool live = !document.revisions.value(leaf).deleted;
        const int generation = generationOf(leaf);
        const int bestGeneration = generationOf(best);
        if (best.isEmpty() || (live && !bestLive)
            || (live == bestLive && (generation > bestGeneration || (generation == bestGeneration && leaf > best)))) {
            best = leaf;
            bestLive = live;
        }
    }
    return best;
}

QJsonObject FakeSyncGateway::currentBody(const QString& id) const
{
    return QJsonDocument::fromJson(m_documents.value(id).revisions.value(currentRevision(id)).body).object();
}

bool FakeSyncGateway::isDeleted(const QString& id) const
{
    const QString revision = currentRevision(id);
    return revision.isEmpty() || m_documents.value(id).revisions.value(revision).deleted;
}

QJsonObject FakeSyncGateway::attachmentsOf(const QString& id) const
{
    return currentBody(id).value("_attachments").toObject();
}

// --- connection controls ------------------------------------------------

int FakeSyncGateway::connectionCount() const
{
    int open = 0;
    for (const Connection* connection : m_connections)
        open += connection->upgraded && !connection->closed ? 1 : 0;
    return open;
}

void FakeSyncGateway::dropConnections()
{
    const QList<Connection*> connections = m_connections;
    for (Connection* connection : connections)
        connection->socket->abort();
}

void FakeSyncGateway::closeConnections(int code)
{
    for (Connection* connection : qAsConst(m_connections)) {
        if (!connection->upgraded || connection->closed)
            continue;
        QByteArray payload;
        payload.append(char(code >> 8)).append(char(code & 0xFF));
        writeWebSocketFrame(connection, Close, payload);
        connection->closed = true;
        connection->socket->disconnectFromHost();
    }
}

void FakeSyncGateway::stopListening()
{
    close();
    dropConnections();
}

void FakeSyncGateway::sendRawFrame(const QByteArray& blipFrame)
{
    for (Connection* connection : qAsConst(m_connections)) {
        if (connection->upgraded && !connection->closed)
            writeWebSocketFrame(connection, Binary, blipFrame);
    }
}

void FakeSyncGateway::writeRawBytes(const QByteArray& bytes)
{
    for (Connection* connection : qAsConst(m_connections))
        connection->socket->write(bytes);
}

void FakeSyncGateway::sendRequest(const QByteArray& profile, const Properties& properties, const QByteArray& body,
                                  bool compressed)
{
    for (Connection* connection : qAsConst(m_connections)) {
        if (!connection->upgraded || connection->closed)
            continue;
        Message message;
        message.properties = Properties{{"Profile", profile}} + properties;
        message.body = body;
        request(connection, message, compressed, [](const Message&) {});
    }
}
