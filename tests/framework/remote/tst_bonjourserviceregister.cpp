/*
 * Registers services through BonjourServiceRegister and ZuBridgeManager against a fake DNS-SD
 * library, whose shared state both records what it was called with and dictates how it answers.
 * Tests set the fake's fields, register, then read the recorded call at once or run the event loop
 * until the reply arrives as a signal. The state and the library name outlive a single test, so
 * they are reset before each one. Afterwards the count of live references has to be back at zero.
 */
#include "BonjourServiceRegister.h"
#include "FakeDnsSdAccess.h"
#include "KorvoTest.h"
#include "ZuBridgeManager.h"

#include <QtEndian>


class TestBonjourServiceRegister : public QObject
{
    Q_OBJECT

private:
    // Fetched once in initTestCase() and reset in place between tests. If it is null, the check
    // there fails and Qt Test runs none of the test functions.
    FakeDnsSdState* fake = nullptr;

private slots:
    void initTestCase()
    {
        fake = fakeDnsSd();
        QVERIFY2(fake, "the fake DNS-SD library is not first on the library path");
    }

    void init()
    {
        resetFakeDnsSd(fake);
        // missingLibraryGivesServiceNotRunning() points the name elsewhere; without this line the
        // tests after it would inherit that name.
        ZuDnsSd::setLibraryName(QStringLiteral("libdns_sd.so.1"));
    }

    void cleanup()
    {
        // Objects released with deleteLater() still hold their references when the test function
        // returns. Deleting them here first makes the count below meaningful.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(ZuDnsSd::liveReferences(), 0);
    }

    void registersTheServiceAndReportsTheRecord()
    {
        ZuBridgeManager bridges;
        bridges.registerService("MYHOST", "_korvo._tcp.", 19002);
        BonjourServiceRegister* reg = bridges.registerObject();
        QVERIFY(reg);
        // Spying after the registration loses nothing, because the call goes out at once but its
        // reply is delivered through the event loop.
        QSignalSpy registered(reg, &BonjourServiceRegister::serviceRegistered);
        QSignalSpy errors(reg, &BonjourServiceRegister::error);

        QCOMPARE(fake->registerCalls, 1);
        QCOMPARE(fake->flags, 0u);
        QCOMPARE(fake->interfaceIndex, 0u);
        QCOMPARE(QByteArray(fake->name), QByteArray("MYHOST"));
        QCOMPARE(QByteArray(fake->regtype), QByteArray("_korvo._tcp."));
        QVERIFY(!fake->domainGiven);
        QVERIFY(!fake->hostGiven);
        // The port is handed over in network byte order: 19002 is 0x4A3A, which a little-endian
        // machine stores as 0x3A4A, or 14922.
        QCOMPARE(fake->port, qToBigEndian<quint16>(19002));
        QCOMPARE(fake->txtLen, quint16(0));

        QTRY_COMPARE(registered.count(), 1);
        // No domain was passed in, so "local." in the record comes from the reply and not from the
        // request.
        const BonjourRecord expected("MYHOST", "_korvo._tcp.", "local.");
        QCOMPARE(registered[0][0].value<BonjourRecord>(), expected);
        QCOMPARE(reg->registeredRecord(), expected);
        QCOMPARE(errors.count(), 0);
    }

    void givenDomainIsPassedOn()
    {
        BonjourServiceRegister reg;
        reg.registerService(BonjourRecord("Ünïcode", "_korvo._tcp.", "example."), 1);
        QVERIFY(fake->domainGiven);
        QCOMPARE(QByteArray(fake->domain), QByteArray("example."));
        // The name reaches the library as UTF-8, so letters outside ASCII have to survive the
        // round trip.
        QCOMPARE(QString::fromUtf8(fake->name), QStringLiteral("Ünïcode"));
        QCOMPARE(fake->port, qToBigEndian<quint16>(1));
    }

    void errorsAreEmitted_data()
    {
        QTest::addColumn<int>("registerResult");
        QTest::addColumn<bool>("noSocket");
        QTest::addColumn<int>("replyError");
        QTest::addColumn<int>("processResult");
        QTest::addColumn<int>("expected");
        // Each row breaks one stage: the register call, the socket, the reply or the processing.
        // In the "no socket" row no error code is configured, yet -65549 is expected.
        QTest::newRow("register refused") << -65540 << false << 0 << 0 << -65540;
        QTest::newRow("no daemon") << -65537 << false << 0 << 0 << -65537;
        QTest::newRow("no socket") << 0 << true << 0 << 0 << -65549;
        QTest::newRow("name conflict in the reply") << 0 << false << -65548 << 0 << -65548;
        QTest::newRow("processing fails") << 0 << false << 0 << -65563 << -65563;
    }

    void errorsAreEmitted()
    {
        QFETCH(int, registerResult);
        QFETCH(bool, noSocket);
        QFETCH(int, replyError);
        QFETCH(int, processResult);
        QFETCH(int, expected);
        fake->registerResult = registerResult;
        fake->noSocket = noSocket;
        fake->replyError = replyError;
        fake->processResult = processResult;

        BonjourServiceRegister reg;
        // Here the spies must exist before registering, since a failure can be emitted from inside
        // registerService() itself.
        QSignalSpy registered(&reg, &BonjourServiceRegister::serviceRegistered);
        QSignalSpy errors(&reg, &BonjourServiceRegister::error);
        reg.registerService(BonjourRecord("HOST", "_korvo._tcp.", QString()), 19002);
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors[0][0].toInt(), expected);
        // The extra 20 ms would expose a second error or a late success signal.
        QTest::qWait(20);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(registered.count(), 0);
    }

    void missingLibraryGivesServiceNotRunning()
    {
        ZuDnsSd::setLibraryName(QStringLiteral("libkorvo-no-such-dns-sd.so.1"));
        BonjourServiceRegister reg;
        QSignalSpy errors(&reg, &BonjourServiceRegister::error);
        reg.registerService(BonjourRecord("HOST", "_korvo._tcp.", QString()), 19002);
        // No event loop has run yet, so this holds only if the error is emitted before
        // registerService() returns.
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors[0][0].toInt(), int(kDNSServiceErr_ServiceNotRunning));
        QCOMPARE(fake->registerCalls, 0);
    }

    void secondRegistrationOnOneObjectIsRefused()
    {
        BonjourServiceRegister reg;
        reg.registerService(BonjourRecord("HOST", "_korvo._tcp.", QString()), 19002);
        LogCapture log;
        reg.registerService(BonjourRecord("OTHER", "_korvo._tcp.", QString()), 19002);
        QVERIFY(log.contains("Warning: Already registered a service for this object, aborting new register"));
        QCOMPARE(fake->registerCalls, 1);
        // The fake still shows the first name, so the second request never reached the library.
        QCOMPARE(QByteArray(fake->name), QByteArray("HOST"));
    }

    void destructionWithdrawsTheService()
    {
        {
            // The inner block ends the object's life before the checks, so its destructor alone
            // must release the reference and let the library be unloaded.
            BonjourServiceRegister reg;
            reg.registerService(BonjourRecord("HOST", "_korvo._tcp.", QString()), 19002);
            QCOMPARE(fake->liveReferences, 1);
        }
        QCOMPARE(fake->deallocateCalls, 1);
        QCOMPARE(fake->liveReferences, 0);
        QVERIFY(!ZuDnsSd::isLoaded());
    }

    void newRegistrationReplacesTheOld()
    {
        ZuBridgeManager bridges;
        QCOMPARE(ZuBridgeManager::instance(), &bridges);
        bridges.registerService("FIRST", "_korvo._tcp.", 19002);
        BonjourServiceRegister* first = bridges.registerObject();
        bridges.registerService("SECOND", "_korvo._tcp.", 19002);
        QVERIFY(bridges.registerObject() != first);
        QCOMPARE(fake->registerCalls, 2);
        QCOMPARE(QByteArray(fake->name), QByteArray("SECOND"));
        // The replaced object goes away by deferred delete. Of the two registrations one is then
        // withdrawn and one stays live.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(fake->deallocateCalls, 1);
        QCOMPARE(fake->liveReferences, 1);
    }

    void bridgesWithoutBrowsing()
    {
        ZuBridgeManager bridges;
        QSignalSpy added(&bridges, &ZuBridgeManager::bridgeAdded);
        QSignalSpy removed(&bridges, &ZuBridgeManager::bridgeRemoved);
        const BonjourRecord record("Pad", "_bridge._tcp.", "local.");
        QHostInfo resolved;
        resolved.setAddresses({QHostAddress("127.0.0.1")});

        // An answer with no record waiting is ignored.
        bridges.bonjourRecordResolved(resolved, 4000);
        QCOMPARE(added.count(), 0);
        bridges.recordAdded(record);
        // A result without addresses adds no bridge but leaves the record waiting: the next call,
        // with an address, still reports it.
        bridges.bonjourRecordResolved(QHostInfo(), 4000);
        QCOMPARE(added.count(), 0);
        bridges.bonjourRecordResolved(resolved, 4000);
        QCOMPARE(added.count(), 1);
        QCOMPARE(added[0], (QVariantList{"Pad", "127.0.0.1", 4000}));
        bridges.recordRemoved(record);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed[0][0].toString(), QStringLiteral("Pad"));
    }
};

// The class with Q_OBJECT lives in a .cpp file, so the generated .moc has to be included after it.
KORVO_TEST_MAIN(TestBonjourServiceRegister)
#include "tst_bonjourserviceregister.moc"
