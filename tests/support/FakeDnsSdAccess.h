#pragma once

#include "FakeDnsSd.h"

#include <cstring>
#include <dlfcn.h>

// The fake DNS-SD library's state, or null when the library found by soname
// is not the fake (the test's library path is wrong). The handle stays open,
// so the state outlives the program's own load and release of the library.
inline FakeDnsSdState* fakeDnsSd()
{
    static void* handle = dlopen(FAKE_DNSSD_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    auto state = reinterpret_cast<FakeDnsSdStateFn>(dlsym(handle, "fake_dnssd_state"));
    return state ? state() : nullptr;
}

// Forgets recorded calls and makes every call succeed again.
inline void resetFakeDnsSd(FakeDnsSdState* state)
{
    const int live = state->liveReferences;
    std::memset(state, 0, sizeof *state);
    state->liveReferences = live;
    std::strcpy(state->replyDomain, "local.");
}
