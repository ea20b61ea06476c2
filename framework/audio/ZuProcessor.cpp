#include "ZuProcessor.h"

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
