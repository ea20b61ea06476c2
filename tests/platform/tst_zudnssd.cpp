/*
 * Checks a wrapper around the DNS-SD library: what its calls return when the library or its
 * functions cannot be found, and when it lets a loaded library go. Tests register through
 * registerOne() and compare the wrapper's view, isLoaded() and liveReferences(), with the counters
 * kept by the fake library. Those counters and the library name outlive a test, so init() sets
 * both back before the next one.
 */
#include "FakeDnsSdAccess.h"
#include "KorvoTest.h"
#include "ZuDnsSd.h"

#include <QtEndian>

namespace {

void noReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType, const char*, const char*,
             const char*, void*)
{
}

DNSServiceErrorType registerOne(DNSServiceRef* ref)
{
    // DNS-SD takes the port in network byte order: 19002 is 0x4A3A and goes in as the bytes 4A 3A
    // on either kind of host.
    return ZuDnsSd::registerService(ref, 0, 0, "HOST", "_korvo._tcp.", nullptr, nullptr,
                                    qToBigEndian<quint16>(19002), 0, nullptr, &noReply, nullptr);
}

} // namespace

class TestZuDnsSd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(fakeDnsSd(), "the fake DNS-SD library is not first on the library path");
    }

    void init()
    {
        resetFakeDnsSd(fakeDnsSd());
        ZuDnsSd::setLibraryName(QStringLiteral("libdns_sd.so.1"));
    }

    void missingLibraryOrFunctionMeansNotRunning_data()
    {
        QTest::addColumn<QString>("library");
        QTest::newRow("no such library") << "libkorvo-no-such-dns-sd.so.1";
        // Loads, but has none of the four functions.
        QTest::newRow("library without the functions") << "libz.so.1";
    }

    void missingLibraryOrFunctionMeansNotRunning()
    {
        QFETCH(QString, library);
        ZuDnsSd::setLibraryName(library);
        // Starts as a non-null pointer, so the null check below proves that the failed call
        // cleared it.
        DNSServiceRef ref = reinterpret_cast<DNSServiceRef>(this);
        QCOMPARE(registerOne(&ref), DNSServiceErrorType(kDNSServiceErr_ServiceNotRunning));
        QCOMPARE(ref, DNSServiceRef(nullptr));
        QCOMPARE(ZuDnsSd::processResult(ref), DNSServiceErrorType(kDNSServiceErr_ServiceNotRunning));
        QCOMPARE(ZuDnsSd::refSockFD(ref), -1);
        ZuDnsSd::refDeallocate(ref);
        QVERIFY(!ZuDnsSd::isLoaded());
        QCOMPARE(fakeDnsSd()->registerCalls, 0);
    }

    void releasedAfterTheLastReference()
    {
        DNSServiceRef first = nullptr;
        DNSServiceRef second = nullptr;
        QCOMPARE(registerOne(&first), DNSServiceErrorType(kDNSServiceErr_NoError));
        QCOMPARE(registerOne(&second), DNSServiceErrorType(kDNSServiceErr_NoError));
        QVERIFY(first && second);
        QCOMPARE(ZuDnsSd::liveReferences(), 2);
        QVERIFY(ZuDnsSd::refSockFD(first) >= 0);

        ZuDnsSd::refDeallocate(first);
        QVERIFY(ZuDnsSd::isLoaded());
        // The second reference still works through the loaded library.
        QCOMPARE(ZuDnsSd::processResult(second), DNSServiceErrorType(kDNSServiceErr_NoError));
        ZuDnsSd::refDeallocate(second);
        QVERIFY(!ZuDnsSd::isLoaded());
        QCOMPARE(fakeDnsSd()->deallocateCalls, 2);
        QCOMPARE(fakeDnsSd()->liveReferences, 0);
    }

    void failedRegistrationHoldsNothing()
    {
        // An error from the library itself must come back unchanged, and the library must be let
        // go again because no reference came of the attempt.
        fakeDnsSd()->registerResult = -65540;
        DNSServiceRef ref = nullptr;
        QCOMPARE(registerOne(&ref), DNSServiceErrorType(-65540));
        QCOMPARE(ref, DNSServiceRef(nullptr));
        QCOMPARE(ZuDnsSd::liveReferences(), 0);
        QVERIFY(!ZuDnsSd::isLoaded());
    }
};

KORVO_TEST_MAIN(TestZuDnsSd)
#include "tst_zudnssd.moc"
