#pragma once

#include <QString>

#include <cstdint>

// The few DNS-SD client types this program uses, declared from the standard
// dns_sd interface so that no system header is needed at build time.
typedef struct _DNSServiceRef_t* DNSServiceRef;
typedef uint32_t DNSServiceFlags;
typedef int32_t DNSServiceErrorType;
typedef void (*DNSServiceRegisterReply)(DNSServiceRef sdRef, DNSServiceFlags flags,
                                        DNSServiceErrorType errorCode, const char* name,
                                        const char* regtype, const char* domain, void* context);

enum : DNSServiceErrorType {
    kDNSServiceErr_NoError = 0,
    kDNSServiceErr_Invalid = -65549,
    // Avahi's compatibility header lacks this one; it is what every call
    // answers when the library or one of its functions is missing.
    kDNSServiceErr_ServiceNotRunning = -65563,
};

// The system's DNS-SD client library ("libdns_sd.so.1"), loaded on first use.
// A missing library or function makes every call fail with
// kDNSServiceErr_ServiceNotRunning, so the program runs on without
// advertising. The library is released only once every service reference it
// handed out has been deallocated. GUI thread only.
class ZuDnsSd
{
public:
    static DNSServiceErrorType registerService(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                               uint32_t interfaceIndex, const char* name,
                                               const char* regtype, const char* domain,
                                               const char* host, uint16_t portInNetworkOrder,
                                               uint16_t txtLen, const void* txtRecord,
                                               DNSServiceRegisterReply callBack, void* context);
    // -1 when the library is missing.
    static int refSockFD(DNSServiceRef sdRef);
    static DNSServiceErrorType processResult(DNSServiceRef sdRef);
    static void refDeallocate(DNSServiceRef sdRef);

    // Whether the library is loaded right now.
    static bool isLoaded();
    // Service references handed out and not yet deallocated.
    static int liveReferences();

    // The file name passed to dlopen; tests point it at a library that does
    // not exist. Takes effect at the next load. The default is "libdns_sd.so.1".
    static void setLibraryName(const QString& name);
    static QString libraryName();
};
