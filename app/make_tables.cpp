// Writes the oscillators' and the LFO's tables, as the program would sum
// them at its start, for the build to link into the program:
//   make_tables OUTPUT_DIR
// gives lfo-tables.bin and wavetables.bin (the floats as this machine holds
// them) and KorvoTablesDigest.h, whose digest changes with their contents.

#include "ZuLFOTables.h"
#include "ZuWavetables.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

bool writeFile(const std::string& path, const void* data, size_t bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(data, 1, bytes, file) == bytes;
    return std::fclose(file) == 0 && written;
}

// FNV-1a, 64 bits.
uint64_t digestOf(const std::vector<float>& values, uint64_t hash)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
    for (size_t i = 0; i < values.size() * sizeof(float); ++i)
        hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<float> lfo(ZuLFOTables::kValues), wave(ZuWavetables::kValues);
    ZuLFOTables::compute(lfo.data());
    ZuWavetables::compute(wave.data());

    const uint64_t digest = digestOf(wave, digestOf(lfo, 0xcbf29ce484222325ull));
    char header[160];
    std::snprintf(header, sizeof header, "#pragma once\n#define KORVO_TABLES_DIGEST \"%016llx\"\n",
                  static_cast<unsigned long long>(digest));
    if (!writeFile(dir + "/lfo-tables.bin", lfo.data(), lfo.size() * sizeof(float))
        || !writeFile(dir + "/wavetables.bin", wave.data(), wave.size() * sizeof(float))
        || !writeFile(dir + "/KorvoTablesDigest.h", header, std::string(header).size())) {
        std::fprintf(stderr, "%s: cannot write the tables to %s\n", argv[0], dir.c_str());
        return 1;
    }
    return 0;
}
