#include "KorvoTables.h"

#include "KorvoTablesDigest.h"
#include "ZuLFOTables.h"
#include "ZuWavetables.h"

#include <cstddef>

// The files the build wrote, linked in as they are. The digest in the
// comment makes a compiler cache see new contents as a new source.
asm("# tables " KORVO_TABLES_DIGEST "\n"
    ".section .rodata\n"
    ".balign 64\n"
    ".globl korvoLfoTables, korvoLfoTablesEnd, korvoWavetables, korvoWavetablesEnd\n"
    ".hidden korvoLfoTables, korvoLfoTablesEnd, korvoWavetables, korvoWavetablesEnd\n"
    "korvoLfoTables:\n"
    ".incbin \"" KORVO_TABLES_DIR "/lfo-tables.bin\"\n"
    "korvoLfoTablesEnd:\n"
    ".balign 64\n"
    "korvoWavetables:\n"
    ".incbin \"" KORVO_TABLES_DIR "/wavetables.bin\"\n"
    "korvoWavetablesEnd:\n"
    ".previous\n");

extern "C" {
extern const float korvoLfoTables[];
extern const float korvoLfoTablesEnd[];
extern const float korvoWavetables[];
extern const float korvoWavetablesEnd[];
}

bool useBuiltTables()
{
    if (korvoLfoTablesEnd - korvoLfoTables != std::ptrdiff_t(ZuLFOTables::kValues)
        || korvoWavetablesEnd - korvoWavetables != std::ptrdiff_t(ZuWavetables::kValues))
        return false;
    ZuLFOTables::usePrecomputed(korvoLfoTables);
    ZuWavetables::usePrecomputed(korvoWavetables);
    return true;
}
