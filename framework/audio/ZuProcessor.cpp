#include "ZuProcessor.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Features
{
    bool avx2;
    bool avx512;
};

const Features& features()
{
    static const Features f = [] {
        __builtin_cpu_init();
        return Features{__builtin_cpu_supports("avx2") != 0,
                        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")
                            && __builtin_cpu_supports("avx512dq")};
    }();
    return f;
}

} // namespace

bool ZuProcessor::hasAvx2()
{
    return features().avx2;
}

bool ZuProcessor::hasAvx512()
{
    return features().avx512;
}

ZuProcessor::Instructions ZuProcessor::available()
{
    return hasAvx512() ? Avx512 : hasAvx2() ? Avx2 : Baseline;
}

ZuProcessor::Instructions ZuProcessor::widest()
{
    static const Instructions widest = [] {
        const char* choice = std::getenv(kAvx512Variable);
        const bool refused = choice && std::strcmp(choice, "0") == 0;
        return refused ? within(Avx2) : available();
    }();
    return widest;
}

const char* ZuProcessor::name(Instructions i)
{
    const char* names[] = {"baseline", "AVX2", "AVX-512"};
    return names[i];
}
