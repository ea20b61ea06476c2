#include "ZuFrameReader.h"

#include <QJsonDocument>
#include <QtEndian>

bool ZuFrameReader::append(const QByteArray& bytes)
{
    if (m_failed)
        return false;
    if (bytes.size() > room()) {
        m_failed = true;
        m_buffer.clear();
        m_buffer.squeeze();
        return false;
    }
    m_buffer.append(bytes);
    return true;
}

ZuFrameReader::Result ZuFrameReader::next(QJsonObject* object)
{
    if (m_failed)
        return Invalid;
    if (m_buffer.size() < HeaderSize)
        return NeedMore;
    const qint32 length = qFromLittleEndian<qint32>(m_buffer.constData());
    if (length < 0 || length > MaxFrameLength) {
        m_failed = true;
        m_buffer.clear();
        m_buffer.squeeze();
        return Invalid;
    }
    // Both operands are at most Capacity, so nothing overflows.
    if (m_buffer.size() - HeaderSize < length)
        return NeedMore;
    const QByteArray text = m_buffer.mid(HeaderSize, length);
    m_buffer.remove(0, HeaderSize + length);
    // Parse the text as UTF-8, as the peer sent it.
    const QJsonDocument document = QJsonDocument::fromJson(QString::fromUtf8(text).toUtf8());
    if (object)
        *object = document.object();
    return Frame;
}

void ZuFrameReader::clear()
{
    m_buffer.clear();
    m_failed = false;
}

QByteArray ZuFrameReader::encode(const QJsonObject& object)
{
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    QByteArray frame(HeaderSize, Qt::Uninitialized);
    qToLittleEndian<qint32>(static_cast<qint32>(text.size()), frame.data());
    frame.append(text);
    return frame;
}
