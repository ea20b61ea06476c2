#include "FakeClock.h"
#include "KorvoTest.h"
#include "SongFixture.h"

#include <cstddef>

// Counts the heap allocations of the thread that asks, by standing in for
// the C library's allocator (Qt's containers allocate through it). The
// sanitizers bring allocators of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVO_COUNTS_ALLOCATIONS 0
#else
#define KORVO_COUNTS_ALLOCATIONS 1
namespace {
thread_local bool t_counting = false;
thread_local int t_allocations = 0;

void counted()
{
    if (t_counting)
        ++t_allocations;
}
} // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);

void* malloc(size_t size)
{
    counted();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    counted();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size)
{
    counted();
    return __libc_realloc(pointer, size);
}
}
#endif

// What the engine's step does on the audio thread beyond what the design
// forces: nothing allocated while it plays and records.
class TestZuSongEngineRealtime : public QObject
{
    Q_OBJECT

private slots:
    void recordingStepAllocatesNothing()
    {
#if !KORVO_COUNTS_ALLOCATIONS
        QSKIP("the sanitizer's allocator cannot be counted");
#else
        ZuSong song;
        FakeClock clock;
        RecordingOutput keys(QStringLiteral("Keys"));
        buildGrid(song, 1, 1);
        ZuTrack* track = song.tracks().first();
        track->setInputMidiDevice(keys.device.get());
        track->setArm(true);
        ZuClip* clip = addClip(track->slotAt(0));
        clip->setLoopEnd(8.0f);
        // Short notes the recording replaces one by one, and one of the
        // pitch being held, which gives way to it.
        for (int i = 0; i < 200; ++i)
            addNote(clip, i * 0.03, 0.02f, 40 + i % 20);
        addNote(clip, 2.0, 1.0f, 62);
        song.engine()->setClock(&clock);
        track->slotAt(0)->fire();
        song.setRecording(true);
        song.engine()->tick();
        song.midiIn("Keys", 0x90, 62, 100, 0.0f);
        const int before = clip->noteCount();

        t_counting = true;
        t_allocations = 0;
        // Up to beat 6, short of the loop end, whose continuation is queued.
        for (int i = 0; i < 140; ++i) {
            clock.advance(20833334ull);
            song.engine()->tick();
        }
        t_counting = false;

        QVERIFY(clip->noteCount() < before);
        QCOMPARE(t_allocations, 0);
#endif
    }
};

KORVO_TEST_MAIN(TestZuSongEngineRealtime)
#include "tst_zusongenginerealtime.moc"
