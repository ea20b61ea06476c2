// A stand-in for the system's DNS-SD client library: records what it is asked
// to register and answers as FakeDnsSdState says. A reply is made pending at
// registration by writing one byte to a pipe, whose read end is the service
// socket; DNSServiceProcessResult consumes it and calls the reply callback.
#include "FakeDnsSd.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

typedef struct _DNSServiceRef_t* DNSServiceRef;
typedef uint32_t DNSServiceFlags;
typedef int32_t DNSServiceErrorType;
typedef void (*DNSServiceRegisterReply)(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType,
                                        const char*, const char*, const char*, void*);

struct _DNSServiceRef_t
{
    int pipe[2];
    DNSServiceRegisterReply callback;
    void* context;
    char name[256];
    char regtype[256];
};

namespace {

FakeDnsSdState g_state = [] {
    FakeDnsSdState state;
    std::memset(&state, 0, sizeof state);
    std::strcpy(state.replyDomain, "local.");
    return state;
}();

void copyText(char* to, const char* from, size_t size)
{
    std::strncpy(to, from ? from : "", size - 1);
    to[size - 1] = '\0';
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) FakeDnsSdState* fake_dnssd_state()
{
    return &g_state;
}

__attribute__((visibility("default"))) DNSServiceErrorType DNSServiceRegister(
    DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex, const char* name,
    const char* regtype, const char* domain, const char* host, uint16_t port, uint16_t txtLen,
    const void* txtRecord, DNSServiceRegisterReply callBack, void* context)
{
    ++g_state.registerCalls;
    g_state.flags = flags;
    g_state.interfaceIndex = interfaceIndex;
    copyText(g_state.name, name, sizeof g_state.name);
    copyText(g_state.regtype, regtype, sizeof g_state.regtype);
    g_state.domainGiven = domain != nullptr;
    copyText(g_state.domain, domain, sizeof g_state.domain);
    g_state.hostGiven = host != nullptr;
    g_state.port = port;
    g_state.txtLen = txtLen;
    g_state.txtGiven = txtRecord != nullptr;
    if (g_state.registerResult != 0)
        return g_state.registerResult;

    auto* ref = static_cast<_DNSServiceRef_t*>(std::calloc(1, sizeof(_DNSServiceRef_t)));
    if (!ref || ::pipe(ref->pipe) != 0) {
        std::free(ref);
        return -65539; // no memory
    }
    ref->callback = callBack;
    ref->context = context;
    copyText(ref->name, name, sizeof ref->name);
    copyText(ref->regtype, regtype, sizeof ref->regtype);
    const char pending = 1;
    if (::write(ref->pipe[1], &pending, 1) != 1) {
        ::close(ref->pipe[0]);
        ::close(ref->pipe[1]);
        std::free(ref);
        return -65537;
    }
    ++g_state.liveReferences;
    *sdRef = ref;
    return 0;
}

__attribute__((visibility("default"))) int DNSServiceRefSockFD(DNSServiceRef sdRef)
{
    if (g_state.noSocket || !sdRef)
        return -1;
    return sdRef->pipe[0];
}

__attribute__((visibility("default"))) DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef)
{
    if (!sdRef)
        return -65540; // bad parameter
    char pending = 0;
    if (::read(sdRef->pipe[0], &pending, 1) != 1)
        return -65537;
    if (g_state.processResult != 0)
        return g_state.processResult;
    sdRef->callback(sdRef, 0, g_state.replyError, sdRef->name, sdRef->regtype,
                    g_state.replyDomain, sdRef->context);
    return 0;
}

__attribute__((visibility("default"))) void DNSServiceRefDeallocate(DNSServiceRef sdRef)
{
    if (!sdRef)
        return;
    ++g_state.deallocateCalls;
    --g_state.liveReferences;
    ::close(sdRef->pipe[0]);
    ::close(sdRef->pipe[1]);
    std::free(sdRef);
}

} // extern "C"
