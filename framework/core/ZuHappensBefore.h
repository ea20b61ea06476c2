#pragma once

#include <QMetaObject>
#include <QObject>

// Hand-overs between threads that the thread sanitizer cannot see by itself:
// a queued call crosses through Qt's event queue and QThread::wait() waits on
// Qt's own locks, all inside the uninstrumented system Qt. The sending thread
// calls release(tag) once its part is done, the receiving thread acquire(tag)
// before it touches anything the sender wrote; one tag (any address the two
// share) per queue. Outside a thread sanitizer build all of it is empty, or a
// plain queued call.

#if defined(__SANITIZE_THREAD__)
#define KORVO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVO_THREAD_SANITIZER 1
#endif
#endif

#ifdef KORVO_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
// Exported by the sanitizer's runtime, not declared in its header.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace ZuHappensBefore {

inline void release(const void* tag)
{
#ifdef KORVO_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(tag));
#else
    Q_UNUSED(tag);
#endif
}

inline void acquire(const void* tag)
{
#ifdef KORVO_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(tag));
#else
    Q_UNUSED(tag);
#endif
}

// Queues receiver->method() (a slot or Q_INVOKABLE without arguments, so no
// argument is copied before the slot runs), from any thread; the method
// calls acquire(tag) first. The event Qt makes for the call and the
// receiver's event list are guarded by Qt's lock, which the sanitizer cannot
// see, so it ignores this thread's memory accesses for as long as Qt posts:
// for no more than that, and never for our own code.
inline void postQueuedCall(QObject* receiver, const char* method, const void* tag)
{
    release(tag);
#ifdef KORVO_THREAD_SANITIZER
    __tsan_ignore_thread_begin();
#endif
    QMetaObject::invokeMethod(receiver, method, Qt::QueuedConnection);
#ifdef KORVO_THREAD_SANITIZER
    __tsan_ignore_thread_end();
#endif
}

// The same for a queued call that carries arguments: post() makes the call
// (QMetaObject::invokeMethod with Qt::QueuedConnection), and the copies Qt
// makes of its arguments are its own until the slot runs.
template <typename Post>
inline void postQueued(const void* tag, Post post)
{
    release(tag);
#ifdef KORVO_THREAD_SANITIZER
    __tsan_ignore_thread_begin();
#endif
    post();
#ifdef KORVO_THREAD_SANITIZER
    __tsan_ignore_thread_end();
#endif
}

} // namespace ZuHappensBefore
