#pragma once

#include <cstdint>

// State of the fake DNS-SD client library the tests build as libdns_sd.so.1.
// Tests reach it with dlopen("libdns_sd.so.1") and dlsym("fake_dnssd_state").
struct FakeDnsSdState
{
    // What the last DNSServiceRegister call was given.
    int registerCalls;
    int deallocateCalls;
    int liveReferences;
    uint32_t flags;
    uint32_t interfaceIndex;
    char name[256];
    char regtype[256];
    bool domainGiven;
    char domain[256];
    bool hostGiven;
    uint16_t port; // as passed, in network byte order
    uint16_t txtLen;
    bool txtGiven;

    // How the fake answers.
    int32_t registerResult;  // returned by DNSServiceRegister
    bool noSocket;           // DNSServiceRefSockFD answers -1
    int32_t replyError;      // error code passed to the reply callback
    int32_t processResult;   // returned by DNSServiceProcessResult
    char replyDomain[64];    // domain passed to the reply callback
};

using FakeDnsSdStateFn = FakeDnsSdState* (*)();

#define FAKE_DNSSD_SONAME "libdns_sd.so.1"
