#include "KorvoTest.h"
#include "SynthTestRig.h"

#include <atomic>
#include <cstdlib>
#include <new>

// Counts every allocation made while armed. Only this test binary replaces
// the global operator new.
namespace {
std::atomic<bool> g_armed{false};
std::atomic<int> g_allocations{0};
}

void* operator new(std::size_t size)
{
    if (g_armed.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using E = KorvoSynthEngine;

class TestKorvoSynthEngineAllocation : public QObject
{
    Q_OBJECT

private slots:
    void renderingAllocatesNothing_data();
    void renderingAllocatesNothing();
};

void TestKorvoSynthEngineAllocation::renderingAllocatesNothing_data()
{
    QTest::addColumn<bool>("effects");
    QTest::addColumn<int>("mode");
    QTest::newRow("default poly") << false << 0;
    QTest::newRow("effects poly") << true << 0;
    QTest::newRow("effects unison") << true << 2;
}

void TestKorvoSynthEngineAllocation::renderingAllocatesNothing()
{
    QFETCH(bool, effects);
    QFETCH(int, mode);
    SynthRig rig(48000, 128);
    if (effects) {
        rig.set(E::DelayAmount, 0.5f);
        rig.set(E::DelayFeedback, 0.3f);
        rig.set(E::ReverbAmount, 0.5f);
        rig.set(E::ChorusEnabled, 1.0f);
        rig.set(E::ChorusMode, 1.0f);
        rig.set(E::Lfo1Waveform, 0.8f);
        rig.set(E::PitchModulationAmount1, 0.3f);
        rig.set(E::Osc1Waveform, 0.34f);
        rig.set(E::Osc1PulseWidthModulation, 0.5f);
    }
    rig.set(E::Mode, mode / 2.0f);
    rig.render(128);

    // The output buffer and the render call itself are prepared outside the
    // armed window; the engine is driven as the stream thread drives it.
    float buffer[2 * 128];
    int allocations = 0;
    for (int block = 0; block < 400; ++block) {
        if (block == 10)
            for (int k = 0; k < 8; ++k)
                rig.engine->noteOnAt(48 + (7 * k) % 36, 100, k * 10, true);
        if (block == 200)
            rig.engine->setModWheel(0.7f);
        if (block == 300)
            for (int k = 0; k < 8; ++k)
                rig.engine->noteOffAt(-1, 48 + (7 * k) % 36, 5, true);
        g_allocations.store(0);
        g_armed.store(true);
        rig.engine->processInterleaved(buffer, nullptr, 128);
        g_armed.store(false);
        allocations += g_allocations.load();
    }
    QCOMPARE(allocations, 0);
}

KORVO_TEST_MAIN(TestKorvoSynthEngineAllocation)
#include "tst_korvosynthengineallocation.moc"
