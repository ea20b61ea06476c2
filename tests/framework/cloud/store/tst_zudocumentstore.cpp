#include "KorvoTest.h"

#include "ZuDocumentStore.h"

#include <QDir>
#include <QTemporaryDir>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs body inside one committed transaction.
template <typename Body>
ZuStoredDocument inTransaction(ZuDocumentStore& store, Body body)
{
    if (!store.beginTransaction())
        return ZuStoredDocument();
    const ZuStoredDocument document = body();
    store.endTransaction(document.isValid());
    return document;
}

} // namespace

class TestZuDocumentStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void revisionsChainWithRisingSequences();
    void writesNeedATransactionAndAbortRollsBack();
    void longHistoryIsPrunedAndStaysWritable();
    void deletedDocumentLeavesTombstoneAndCanReturn();
    void conflictingBranchesPickOneWinnerEverywhere_data();
    void conflictingBranchesPickOneWinnerEverywhere();
    void revisionFromElsewhereIsCheckedAndKeptOnce();
    void blobReferencesComeFromLiveBodies();
    void killedWriterLeavesLastCommitReadable();

private:
    QTemporaryDir* m_dir = nullptr;
    ZuDocumentStore* m_store = nullptr;
};

void TestZuDocumentStore::init()
{
    m_dir = new QTemporaryDir;
    m_store = new ZuDocumentStore;
    QVERIFY(m_store->open(m_dir->path() + "/db"));
}

void TestZuDocumentStore::cleanup()
{
    delete m_store;
    m_store = nullptr;
    delete m_dir;
    m_dir = nullptr;
}

void TestZuDocumentStore::revisionsChainWithRisingSequences()
{
    ZuDocumentStore& store = *m_store;
    const ZuStoredDocument first = inTransaction(store, [&] { return store.create("a", "{\"v\":1}", 0); });
    QVERIFY(first.isValid());
    QCOMPARE(ZuDocumentStore::generation(first.revision), 1);
    QVERIFY(first.revision.contains(QRegularExpression("^1-[0-9a-f]{40}$")));

    const ZuStoredDocument other = inTransaction(store, [&] { return store.create("b", "{}", 0); });
    const ZuStoredDocument second = inTransaction(store, [&] { return store.update(first, "{\"v\":2}", 0); });
    QCOMPARE(ZuDocumentStore::generation(second.revision), 2);
    QVERIFY(second.sequence > other.sequence && other.sequence > first.sequence);
    QCOMPARE(store.lastSequence(), second.sequence);
    QCOMPARE(store.revisionBody("a", second.revision), QByteArray("{\"v\":2}"));
    // The replaced revision stays in the tree, without its body.
    QVERIFY(store.hasRevision("a", first.revision));
    QVERIFY(store.revisionBody("a", first.revision).isNull());

    // An update from a stale read is refused.
    QVERIFY(!inTransaction(store, [&] { return store.update(first, "{\"v\":3}", 0); }).isValid());
    QCOMPARE(store.get("a").revision, second.revision);

    // Reopening keeps everything, the sequence counter included.
    QVERIFY(store.close());
    QVERIFY(store.open(m_dir->path() + "/db"));
    QCOMPARE(store.get("a").revision, second.revision);
    QCOMPARE(store.lastSequence(), second.sequence);
}

void TestZuDocumentStore::writesNeedATransactionAndAbortRollsBack()
{
    ZuDocumentStore& store = *m_store;
    QVERIFY(!store.create("a", "{}", 0).isValid());

    // An inner abort takes the outer transaction with it.
    QVERIFY(store.beginTransaction());
    QVERIFY(store.create("a", "{}", 0).isValid());
    QVERIFY(store.beginTransaction());
    QVERIFY(store.create("b", "{}", 0).isValid());
    QVERIFY(store.endTransaction(false));
    QVERIFY(!store.endTransaction(true));
    QVERIFY(!store.inTransaction());
    QVERIFY(!store.get("a").isValid());
    QVERIFY(!store.get("b").isValid());
    QCOMPARE(store.lastSequence(), quint64(0));
    QVERIFY(!store.endTransaction(true));
}

void TestZuDocumentStore::longHistoryIsPrunedAndStaysWritable()
{
    ZuDocumentStore& store = *m_store;
    ZuStoredDocument current = inTransaction(store, [&] { return store.create("a", "{}", 0); });
    const QString first = current.revision;
    QString tenth;
    for (int i = 2; i <= 150; ++i) {
        current = inTransaction(store, [&] { return store.update(current, QByteArray::number(i), 0); });
        QVERIFY(current.isValid());
        if (i == 10)
            tenth = current.revision;
    }
    QCOMPARE(ZuDocumentStore::generation(current.revision), 150);
    QVERIFY(!store.hasRevision("a", first));
    QVERIFY(!store.hasRevision("a", tenth));
    QCOMPARE(store.revisionBody("a", current.revision), QByteArray("150"));
    QCOMPARE(store.allDocuments().size(), 1);
}

void TestZuDocumentStore::deletedDocumentLeavesTombstoneAndCanReturn()
{
    ZuDocumentStore& store = *m_store;
    const ZuStoredDocument created = inTransaction(store, [&] { return store.create("a", "{}", 0); });
    QVERIFY(!inTransaction(store, [&] { return store.create("a", "{}", 0); }).isValid());

    const ZuStoredDocument tombstone =
        inTransaction(store, [&] { return store.update(created, "{}", ZuDocumentStore::Deleted); });
    QVERIFY(tombstone.deleted);
    QVERIFY(store.get("a").deleted);
    QVERIFY(store.allDocuments().isEmpty());

    const ZuStoredDocument again = inTransaction(store, [&] { return store.create("a", "{\"back\":1}", 0); });
    QVERIFY(again.isValid());
    QVERIFY(!again.deleted);
    QCOMPARE(ZuDocumentStore::generation(again.revision), 3);
    QCOMPARE(store.allDocuments().size(), 1);
}

void TestZuDocumentStore::conflictingBranchesPickOneWinnerEverywhere_data()
{
    QTest::addColumn<QString>("localBody");
    QTest::addColumn<bool>("localDeleted");
    QTest::addColumn<QString>("remoteRevision");
    QTest::addColumn<bool>("remoteDeleted");
    QTest::addColumn<bool>("remoteWins");
    QTest::addColumn<bool>("conflicted");

    // The local branch is 2-<digest>; the remote one grows from the same 1-.
    QTest::newRow("higher generation wins") << "{\"local\":1}" << false << "3-0000" << false << true << true;
    QTest::newRow("greater id wins at equal generation") << "{\"local\":1}" << false << "2-ffffffffffffffffffffffffffffffffffffffff"
                                                         << false << true << true;
    QTest::newRow("smaller id loses at equal generation") << "{\"local\":1}" << false << "2-0000" << false << false << true;
    QTest::newRow("an edit outlives a deletion elsewhere") << "{\"local\":1}" << false << "3-0000" << true << false << false;
    QTest::newRow("an edit elsewhere outlives a deletion here") << "{}" << true << "2-0000" << false << true << false;
}

void TestZuDocumentStore::conflictingBranchesPickOneWinnerEverywhere()
{
    QFETCH(QString, localBody);
    QFETCH(bool, localDeleted);
    QFETCH(QString, remoteRevision);
    QFETCH(bool, remoteDeleted);
    QFETCH(bool, remoteWins);
    QFETCH(bool, conflicted);

    ZuDocumentStore& store = *m_store;
    const ZuStoredDocument root = inTransaction(store, [&] { return store.create("a", "{}", 0); });
    const ZuStoredDocument local = inTransaction(store, [&] {
        return store.update(root, localBody.toUtf8(), localDeleted ? ZuDocumentStore::Deleted : 0);
    });
    QStringList history;
    for (int generation = ZuDocumentStore::generation(remoteRevision) - 1; generation > 1; --generation)
        history.append(QString("%1-ab").arg(generation));
    history.append(root.revision);
    const ZuStoredDocument merged = inTransaction(store, [&] {
        return store.insertRevision("a", remoteRevision, history, "{\"remote\":1}",
                                    remoteDeleted ? ZuDocumentStore::Deleted : 0);
    });
    QVERIFY(merged.isValid());
    QCOMPARE(merged.revision, remoteWins ? remoteRevision : local.revision);
    QCOMPARE(merged.conflicted, conflicted);
    // Listed once, under its winner.
    const QList<ZuStoredDocument> listed = store.allDocuments();
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.first().revision, merged.revision);

    // Resolved against the branch a conflict-free gateway holds: one live
    // branch is left, the winner's content on top of the gateway's revision.
    const ZuStoredDocument resolved = inTransaction(store, [&] { return store.resolveConflict("a", remoteRevision); });
    QVERIFY(resolved.isValid());
    QVERIFY(!resolved.conflicted);
    if (!conflicted || remoteWins) {
        QCOMPARE(resolved.revision, merged.revision);
    } else {
        QCOMPARE(store.history("a", resolved.revision).value(0), remoteRevision);
        QCOMPARE(store.revisionBody("a", resolved.revision), localBody.toUtf8());
    }
}

void TestZuDocumentStore::revisionFromElsewhereIsCheckedAndKeptOnce()
{
    ZuDocumentStore& store = *m_store;
    const ZuStoredDocument stored =
        inTransaction(store, [&] { return store.insertRevision("a", "3-cc", {"2-bb", "1-aa"}, "{\"v\":3}", 0); });
    QCOMPARE(stored.revision, QString("3-cc"));
    QVERIFY(store.hasRevision("a", "1-aa"));
    const quint64 sequence = store.lastSequence();
    // The same revision again changes nothing.
    QCOMPARE(inTransaction(store, [&] { return store.insertRevision("a", "3-cc", {"2-bb"}, "{}", 0); }).sequence,
             sequence);
    QCOMPARE(store.revisionBody("a", "3-cc"), QByteArray("{\"v\":3}"));

    // Histories whose generations do not count down, longer than any the
    // store keeps, or ids not of the form.
    QStringList longHistory;
    for (int generation = 499; generation > 0; --generation)
        longHistory.append(QString("%1-ab").arg(generation));
    const QList<QPair<QString, QStringList>> bad{
        {"4-dd", {"2-bb"}}, {"4-dd", {"3-cc", "3-cc"}}, {"500-dd", longHistory}, {"x-dd", {}}, {"0-dd", {}}, {"4-d d", {"3-cc"}}, {"4-", {"3-cc"}}, {"4-dd\n", {"3-cc"}}};
    for (const auto& entry : bad) {
        const ZuStoredDocument refused =
            inTransaction(store, [&] { return store.insertRevision("a", entry.first, entry.second, "{}", 0); });
        QVERIFY2(!refused.isValid(), qPrintable(entry.first));
    }
    QCOMPARE(store.get("a").revision, QString("3-cc"));
}

void TestZuDocumentStore::blobReferencesComeFromLiveBodies()
{
    ZuDocumentStore& store = *m_store;
    const QByteArray withKey = R"({"attached":[{"digest":"sha1-K"}]})";
    const ZuStoredDocument a = inTransaction(store, [&] { return store.create("a", withKey, 0); });
    inTransaction(store, [&] { return store.create("b", R"({"name":"mentions sha1-K in text"})", 0); });
    QVERIFY(store.referencesBlob("sha1-K"));
    QVERIFY(!store.referencesBlob("sha1-"));

    // Neither a replaced revision nor a tombstone keeps a blob.
    inTransaction(store, [&] { return store.update(a, "{}", ZuDocumentStore::Deleted); });
    QVERIFY(!store.referencesBlob("sha1-K"));
}

void TestZuDocumentStore::killedWriterLeavesLastCommitReadable()
{
    const QString folder = m_dir->path() + "/db";
    {
        ZuDocumentStore& store = *m_store;
        inTransaction(store, [&] { return store.create("kept", "{\"v\":1}", 0); });
    }
    const ZuStoredDocument before = m_store->get("kept");

    int ready[2];
    QCOMPARE(pipe(ready), 0);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // A second writer, killed between its writes and its commit.
        close(ready[0]);
        ZuDocumentStore writer;
        writer.open(folder);
        writer.beginTransaction();
        writer.update(writer.get("kept"), QByteArray(200000, 'x'), 0);
        for (int i = 0; i < 50; ++i)
            writer.create(QString("lost%1").arg(i), "{}", 0);
        const char byte = 1;
        if (write(ready[1], &byte, 1) != 1)
            _exit(2);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    QCOMPARE(read(ready[0], &byte, 1), ssize_t(1));
    close(ready[0]);
    QCOMPARE(kill(child, SIGKILL), 0);
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status));

    delete m_store;
    m_store = new ZuDocumentStore;
    QVERIFY(m_store->open(folder));
    const ZuStoredDocument after = m_store->get("kept");
    QCOMPARE(after.revision, before.revision);
    QCOMPARE(m_store->revisionBody("kept", after.revision), QByteArray("{\"v\":1}"));
    QCOMPARE(m_store->allDocuments().size(), 1);
    // And the store takes writes again.
    QVERIFY(inTransaction(*m_store, [&] { return m_store->create("next", "{}", 0); }).isValid());
}

KORVO_TEST_MAIN(TestZuDocumentStore)
#include "tst_zudocumentstore.moc"
