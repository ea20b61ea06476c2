#include "ZuSongLock.h"

#include "ZuSong.h"

namespace {
// The innermost lock this thread took (not counting the nested no-ops).
thread_local ZuSongLock* t_current = nullptr;
} // namespace

ZuSongSignalQueue::ZuSongSignalQueue(std::size_t capacity)
    : m_capacity(capacity)
{
    if (capacity > 0)
        m_entries.reserve(capacity);
}

void ZuSongSignalQueue::push(QObject* object, Emitter emitter, int a, int b)
{
    if (m_capacity > 0 && m_entries.size() >= m_capacity) {
        ++m_dropped;
        return;
    }
    m_entries.push_back({object, emitter, a, b});
}

void ZuSongSignalQueue::flush()
{
    // By index: a receiver never adds to this queue (it is no longer
    // current), but indexes survive any reallocation all the same.
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry entry = m_entries[i];
        entry.emitter(entry.object, entry.a, entry.b);
    }
    // Keeps the capacity: clear never frees.
    m_entries.clear();
}

ZuSongLock::ZuSongLock(ZuSong* song, ZuSongSignalQueue* queue, Origin origin)
    : m_queue(queue ? queue : &m_ownQueue)
    , m_origin(origin)
{
    if (!song || held(song))
        return;
    song->mutex().lock();
    m_song = song;
    m_outer = t_current;
    t_current = this;
}

ZuSongLock::~ZuSongLock()
{
    if (!m_song)
        return;
    const bool counted = m_origin == OtherThread && !m_queue->isEmpty();
    if (counted)
        m_song->m_signalsInFlight.fetch_add(1, std::memory_order_relaxed);
    t_current = m_outer;
    m_song->mutex().unlock();
    m_queue->flush();
    if (counted)
        m_song->m_signalsInFlight.fetch_sub(1, std::memory_order_release);
}

bool ZuSongLock::held(const ZuSong* song)
{
    for (const ZuSongLock* lock = t_current; lock; lock = lock->m_outer)
        if (lock->m_song == song)
            return true;
    return false;
}

void ZuSongLock::post(QObject* object, ZuSongSignalQueue::Emitter emitter, int a, int b)
{
    if (t_current)
        t_current->m_queue->push(object, emitter, a, b);
    else
        emitter(object, a, b);
}
