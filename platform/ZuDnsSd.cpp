#include "ZuDnsSd.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>

#include <dlfcn.h>

namespace {

using RegisterFn = DNSServiceErrorType (*)(DNSServiceRef*, DNSServiceFlags, uint32_t, const char*,
                                           const char*, const char*, const char*, uint16_t,
                                           uint16_t, const void*, DNSServiceRegisterReply, void*);
using SockFdFn = int (*)(DNSServiceRef);
using ProcessFn = DNSServiceErrorType (*)(DNSServiceRef);
using DeallocateFn = void (*)(DNSServiceRef);

struct Library
{
    QByteArray name = QByteArrayLiteral("libdns_sd.so.1");
    void* handle = nullptr;
    RegisterFn registerFn = nullptr;
    SockFdFn sockFdFn = nullptr;
    ProcessFn processFn = nullptr;
    DeallocateFn deallocateFn = nullptr;
    int references = 0;
};

Library& library()
{
    static Library lib;
    return lib;
}

void unload()
{
    Library& lib = library();
    if (lib.handle)
        dlclose(lib.handle);
    lib.handle = nullptr;
    lib.registerFn = nullptr;
    lib.sockFdFn = nullptr;
    lib.processFn = nullptr;
    lib.deallocateFn = nullptr;
}

// True when the library and all four functions are there.
bool load()
{
    Library& lib = library();
    if (lib.handle)
        return true;
    lib.handle = dlopen(lib.name.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!lib.handle) {
        qDebug() << "DNS-SD library not available:" << lib.name;
        return false;
    }
    lib.registerFn = reinterpret_cast<RegisterFn>(dlsym(lib.handle, "DNSServiceRegister"));
    lib.sockFdFn = reinterpret_cast<SockFdFn>(dlsym(lib.handle, "DNSServiceRefSockFD"));
    lib.processFn = reinterpret_cast<ProcessFn>(dlsym(lib.handle, "DNSServiceProcessResult"));
    lib.deallocateFn = reinterpret_cast<DeallocateFn>(dlsym(lib.handle, "DNSServiceRefDeallocate"));
    if (!lib.registerFn || !lib.sockFdFn || !lib.processFn || !lib.deallocateFn) {
        qDebug() << "DNS-SD library lacks a function:" << lib.name;
        unload();
        return false;
    }
    return true;
}

} // namespace

DNSServiceErrorType ZuDnsSd::registerService(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                             uint32_t interfaceIndex, const char* name,
                                             const char* regtype, const char* domain,
                                             const char* host, uint16_t portInNetworkOrder,
                                             uint16_t txtLen, const void* txtRecord,
                                             DNSServiceRegisterReply callBack, void* context)
{
    if (!sdRef)
        return kDNSServiceErr_Invalid;
    *sdRef = nullptr;
    if (!load())
        return kDNSServiceErr_ServiceNotRunning;
    Library& lib = library();
    const DNSServiceErrorType result =
        lib.registerFn(sdRef, flags, interfaceIndex, name, regtype, domain, host,
                       portInNetworkOrder, txtLen, txtRecord, callBack, context);
    if (result == kDNSServiceErr_NoError && *sdRef) {
        ++lib.references;
        return result;
    }
    *sdRef = nullptr;
    if (lib.references == 0)
        unload();
    return result == kDNSServiceErr_NoError ? kDNSServiceErr_Invalid : result;
}

int ZuDnsSd::refSockFD(DNSServiceRef sdRef)
{
    Library& lib = library();
    if (!sdRef || !lib.handle)
        return -1;
    return lib.sockFdFn(sdRef);
}

DNSServiceErrorType ZuDnsSd::processResult(DNSServiceRef sdRef)
{
    Library& lib = library();
    if (!lib.handle)
        return kDNSServiceErr_ServiceNotRunning;
    if (!sdRef)
        return kDNSServiceErr_Invalid;
    return lib.processFn(sdRef);
}

void ZuDnsSd::refDeallocate(DNSServiceRef sdRef)
{
    Library& lib = library();
    if (!sdRef || !lib.handle)
        return;
    lib.deallocateFn(sdRef);
    if (--lib.references <= 0) {
        lib.references = 0;
        unload();
    }
}

bool ZuDnsSd::isLoaded()
{
    return library().handle != nullptr;
}

int ZuDnsSd::liveReferences()
{
    return library().references;
}

void ZuDnsSd::setLibraryName(const QString& name)
{
    library().name = QFile::encodeName(name);
}

QString ZuDnsSd::libraryName()
{
    return QFile::decodeName(library().name);
}
