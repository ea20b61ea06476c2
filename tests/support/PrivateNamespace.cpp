#include "PrivateNamespace.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace PrivateNamespace {

void reexec(const char* marker, const char* const* flagSets, int flagSetCount, const char* script, int argc,
            char** argv)
{
    if (qEnvironmentVariableIsSet(marker))
        return; // already inside (or already tried)
    qputenv(marker, "1");

    const char* flags = nullptr;
    for (int i = 0; i < flagSetCount && !flags; ++i) {
        const std::string probe = std::string("unshare ") + flagSets[i] + " true >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0)
            flags = flagSets[i];
    }
    if (!flags)
        return;

    std::vector<char> exe(4096);
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (n <= 0)
        return;
    exe[size_t(n)] = '\0';

    std::vector<char*> args;
    args.push_back(const_cast<char*>("unshare"));
    args.push_back(const_cast<char*>(flags));
    args.push_back(const_cast<char*>("--"));
    args.push_back(const_cast<char*>("sh"));
    args.push_back(const_cast<char*>("-c"));
    args.push_back(const_cast<char*>(script));
    args.push_back(exe.data());
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    execvp("unshare", args.data());
}

} // namespace PrivateNamespace
