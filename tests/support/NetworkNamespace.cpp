#include "NetworkNamespace.h"

#include <QByteArray>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>
#include <vector>

namespace {

const char kMarker[] = "KORVO_PRIVATE_NETWORK";

bool commandWorks(const char* command)
{
    return std::system(command) == 0;
}

struct Interfaces
{
    bool loopbackUp = false;
    QStringList othersUp;
};

Interfaces scanInterfaces()
{
    Interfaces result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return result;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!(i->ifa_flags & IFF_UP))
            continue;
        if (i->ifa_flags & IFF_LOOPBACK)
            result.loopbackUp = true;
        else if (!result.othersUp.contains(QString::fromLocal8Bit(i->ifa_name)))
            result.othersUp << QString::fromLocal8Bit(i->ifa_name);
    }
    freeifaddrs(list);
    return result;
}

} // namespace

namespace NetworkNamespace {

void enter(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kMarker))
        return; // already inside (or already tried): never loop
    qputenv(kMarker, "1");

    const char* unshare = nullptr;
    if (commandWorks("unshare -n true >/dev/null 2>&1"))
        unshare = "-n";
    else if (commandWorks("unshare -r -n true >/dev/null 2>&1"))
        unshare = "-rn";
    if (!unshare || !commandWorks("command -v ip >/dev/null 2>&1"))
        return;

    // The script runs in the new namespace; "$0" "$@" are this program and
    // its arguments.
    std::vector<char*> args;
    args.push_back(const_cast<char*>("unshare"));
    args.push_back(const_cast<char*>(unshare));
    args.push_back(const_cast<char*>("--"));
    args.push_back(const_cast<char*>("sh"));
    args.push_back(const_cast<char*>("-c"));
    args.push_back(const_cast<char*>("ip link set lo up; exec \"$0\" \"$@\""));
    static char self[] = "/proc/self/exe";
    std::vector<char> exe(4096);
    const ssize_t n = readlink(self, exe.data(), exe.size() - 1);
    if (n <= 0)
        return;
    exe[size_t(n)] = '\0';
    args.push_back(exe.data());
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    execvp("unshare", args.data());
    // exec failed: carry on outside; isolated() is false and the tests skip.
}

bool isolated()
{
    const Interfaces now = scanInterfaces();
    return now.loopbackUp && now.othersUp.isEmpty();
}

QString reason()
{
    const Interfaces now = scanInterfaces();
    if (!now.othersUp.isEmpty())
        return QString("not in a private network namespace (interfaces up: %1); "
                       "unshare -n is not permitted here or ip is missing")
            .arg(now.othersUp.join(", "));
    if (!now.loopbackUp)
        return "the loopback interface is down in the private network namespace";
    return QString();
}

} // namespace NetworkNamespace
