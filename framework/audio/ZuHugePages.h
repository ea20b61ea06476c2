#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

// Storage on 2 MiB pages, where the system lends them (transparent huge
// pages, in its "madvise" or "always" mode), for the large tables the audio
// thread reads in every block. The audio thread sleeps a whole period
// between blocks, and in that time the processor's address translations
// for it are lost; a block that reads a table through 4 KiB pages then
// pays a page walk for every page it touches, which under a hypervisor
// costs about a microsecond each. One 2 MiB page needs one walk.
//
// The size is rounded up to whole huge pages. Without huge pages the
// memory is ordinary memory. Called on the GUI thread, never on the audio
// thread.
class ZuHugePages
{
public:
    static constexpr std::size_t kPageSize = std::size_t(2) << 20;

    // Throws std::bad_alloc, as operator new does.
    static void* allocate(std::size_t size)
    {
        const std::size_t rounded = (size + kPageSize - 1) / kPageSize * kPageSize;
        void* memory = std::aligned_alloc(kPageSize, rounded);
        if (!memory)
            throw std::bad_alloc();
        // Advice only: a system without huge pages refuses it and the
        // memory stays as it is.
        madvise(memory, rounded, MADV_HUGEPAGE);
        return memory;
    }

    static void release(void* memory) { std::free(memory); }
};
