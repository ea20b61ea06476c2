#include "ZuBackendGuard.h"

#include <atomic>

namespace {
std::atomic<ZuBackendGuard::Check> g_check{nullptr};
}

void ZuBackendGuard::setCheck(Check check)
{
    g_check.store(check);
}

void ZuBackendGuard::entering(const char* library)
{
    if (Check check = g_check.load())
        check(library);
}
