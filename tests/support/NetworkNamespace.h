#pragma once

#include "KorvoTest.h"

#include <QString>

// Runs a test program inside a private network namespace with only the
// loopback interface up, for tests that let the tempo session or a DNS-SD
// daemon talk to the network.
//
// A fresh namespace has only `lo`, and it starts down. `ip link set lo up` is
// all the tempo session needs: it opens a multicast socket per IPv4 address
// and turns on multicast loopback for 127.0.0.1 itself, so two sessions in
// the namespace (in one process or two) find each other without a multicast
// route or the MULTICAST flag on `lo`.
namespace NetworkNamespace {

// Replaces this process with itself under `unshare -n` (or `unshare -r -n`
// where only user namespaces are allowed) after bringing `lo` up. Returns
// when it runs in the namespace already or when no namespace can be made;
// then isolated() tells which.
void enter(int argc, char** argv);

// True when `lo` is up and no other interface is: nothing can leave the
// machine from here.
bool isolated();

// Why isolated() is false, for the skip message.
QString reason();

} // namespace NetworkNamespace

// KORVO_TEST_MAIN, run inside a private network namespace where possible.
#define KORVO_TEST_MAIN_PRIVATE_NETWORK(TestClass) \
    KORVO_TEST_MAIN_ENTERING(TestClass, NetworkNamespace::enter(argc, argv))
