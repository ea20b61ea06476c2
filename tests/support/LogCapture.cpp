#include "LogCapture.h"

namespace {
// Guards the active capture: a line logged on another thread may arrive while
// one is made or ends.
std::mutex g_activeMutex;
LogCapture* g_active = nullptr;
} // namespace

LogCapture::LogCapture()
{
    std::lock_guard<std::mutex> lock(g_activeMutex);
    g_active = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    std::lock_guard<std::mutex> lock(g_activeMutex);
    qInstallMessageHandler(m_previous);
    g_active = nullptr;
}

QStringList LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy of its own: a shared one detached later would race with a
    // thread that logs.
    QStringList copy = m_lines;
    copy.detach();
    return copy;
}

bool LogCapture::contains(const QString& text) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const QString& line : m_lines) {
        if (line.contains(text))
            return true;
    }
    return false;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QtMessageHandler previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_activeMutex);
        if (!g_active)
            return;
        std::lock_guard<std::mutex> linesLock(g_active->m_mutex);
        g_active->m_lines.append(message);
        previous = g_active->m_previous;
    }
    if (previous)
        previous(type, context, message);
}
