#include "ZuSocket.h"

ZuSocket::ZuSocket(ZuSocketDelegate* delegate)
    : m_delegate(delegate)
{
}

void ZuSocket::opened()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_delegate)
        m_delegate->socketOpened();
}

void ZuSocket::received(const QByteArray& message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_delegate)
        m_delegate->socketReceived(message);
}

void ZuSocket::completedWrite(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_delegate)
        m_delegate->socketCompletedWrite(bytes);
}

void ZuSocket::closed(const ZuSocketError& error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_delegate)
        m_delegate->socketClosed(error);
}

void ZuSocket::detach()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delegate = nullptr;
}
