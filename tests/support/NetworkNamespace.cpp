#include "NetworkNamespace.h"
#include "PrivateNamespace.h"

#include <QByteArray>
#include <QStringList>

#include <cstdlib>
#include <ifaddrs.h>
#include <net/if.h>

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
    if (!commandWorks("command -v ip >/dev/null 2>&1"))
        return;
    static const char* const flagSets[] = {"-n", "-rn"};
    PrivateNamespace::reexec(kMarker, flagSets, 2, "ip link set lo up; exec \"$0\" \"$@\"", argc, argv);
    // Still here: carry on outside; isolated() is false and the tests skip.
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
