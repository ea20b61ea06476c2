#pragma once

#include <QObject>

#include <cstddef>
#include <vector>

class ZuSong;

// Signals raised while a thread holds the song mutex, kept in order to be
// emitted once it has let go, so that no receiver runs under the lock.
class ZuSongSignalQueue
{
public:
    using Emitter = void (*)(QObject* object, int a, int b);

    // capacity 0: grows as needed (GUI thread). Otherwise room for that many
    // signals is taken now and the queue never allocates again; what does not
    // fit is dropped and counted (the audio thread).
    explicit ZuSongSignalQueue(std::size_t capacity = 0);

    void push(QObject* object, Emitter emitter, int a, int b);
    bool isEmpty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }
    // Emits every queued signal in order and empties the queue.
    void flush();
    // Signals dropped because the queue was full, since construction.
    std::size_t dropped() const { return m_dropped; }

private:
    struct Entry
    {
        QObject* object;
        Emitter emitter;
        int a;
        int b;
    };

    std::vector<Entry> m_entries;
    std::size_t m_capacity = 0;
    std::size_t m_dropped = 0;
};

// Holds the song mutex for a scope, unless this thread holds it already
// (then it does nothing), so that an operation may call another that locks
// too. While a thread holds it, the song model's signals are queued instead
// of emitted; the outermost lock emits them after unlocking.
//
// A lock taken off the GUI thread (the engine's step, MIDI input) counts its
// emission as in flight until done: the GUI thread waits for that before it
// deletes a model object it has taken out of the lists (ZuSong::settle).
class ZuSongLock
{
public:
    enum Origin { GuiThread, OtherThread };

    // A null song locks nothing; signals are then emitted at once, unless
    // an outer lock holds another song.
    explicit ZuSongLock(ZuSong* song, ZuSongSignalQueue* queue = nullptr, Origin origin = GuiThread);
    ~ZuSongLock();
    ZuSongLock(const ZuSongLock&) = delete;
    ZuSongLock& operator=(const ZuSongLock&) = delete;

    // Whether this thread holds the song's mutex.
    static bool held(const ZuSong* song);

    // Emits the signal, or queues it while this thread holds a song mutex.
    template <auto Signal, typename C>
    static void notify(C* object)
    {
        post(object, [](QObject* o, int, int) { (static_cast<C*>(o)->*Signal)(); }, 0, 0);
    }
    template <auto Signal, typename C>
    static void notify(C* object, int a)
    {
        post(object, [](QObject* o, int x, int) { (static_cast<C*>(o)->*Signal)(x); }, a, 0);
    }
    template <auto Signal, typename C>
    static void notify(C* object, int a, int b)
    {
        post(object, [](QObject* o, int x, int y) { (static_cast<C*>(o)->*Signal)(x, y); }, a, b);
    }
    static void post(QObject* object, ZuSongSignalQueue::Emitter emitter, int a, int b);

private:
    ZuSong* m_song = nullptr;
    ZuSongLock* m_outer = nullptr;
    ZuSongSignalQueue m_ownQueue;
    ZuSongSignalQueue* m_queue = nullptr;
    Origin m_origin = GuiThread;
};
