// The file browser objects: the manager's provider choice, the system
// provider's folder listing, and the root it never leaves.

#include "KorvoTest.h"
#include "ZuFileManager.h"
#include "ZuFileManagerEntry.h"
#include "ZuFileProviderSystem.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {
void writeFile(const QString& path, const QByteArray& content = "x")
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QStringList entryNames(const ZuFileProvider& provider)
{
    QStringList names;
    for (const ZuFileManagerEntry* entry : provider.entries())
        names.append(entry->name());
    return names;
}

// A provider that counts how often it is asked to list its folder again.
class RecordingProvider : public ZuFileProvider
{
public:
    using ZuFileProvider::ZuFileProvider;
    void refresh() override { ++refreshes; }
    int refreshes = 0;
};
}

class tst_ZuFileBrowser : public QObject
{
    Q_OBJECT

    QTemporaryDir m_outside;
    QString m_root;

private slots:
    // root/  bank.JSON  notes.txt  song.json  folder/ (inner.json)
    // outside/secret.json, and root/escape -> outside
    void init()
    {
        QVERIFY(m_outside.isValid());
        QDir(m_outside.path()).removeRecursively();
        QDir().mkpath(m_outside.path() + "/root/folder");
        m_root = m_outside.path() + "/root";
        writeFile(m_root + "/bank.JSON");
        writeFile(m_root + "/notes.txt");
        writeFile(m_root + "/song.json", "{\"tracks\": []}");
        writeFile(m_root + "/folder/inner.json");
        writeFile(m_outside.path() + "/secret.json");
        QVERIFY(QFile::link(m_outside.path(), m_root + "/escape"));
    }

    void providerChoice()
    {
        ZuFileManager manager;
        RecordingProvider first(&manager);
        RecordingProvider second(&manager);
        manager.addProvider(&first);
        manager.addProvider(&second);
        QCOMPARE(manager.providers().size(), 2);
        QSignalSpy changed(&manager, &ZuFileManager::providerChanged);

        // Nothing held and nothing given: no provider is called.
        manager.setProvider(nullptr);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(manager.provider(), static_cast<ZuFileProvider*>(nullptr));

        manager.setProvider(&first);
        manager.setProvider(&first);
        QCOMPARE(changed.count(), 3);
        QCOMPARE(manager.provider(), &first);
        QCOMPARE(first.refreshes, 1);

        manager.setProvider(&second);
        QCOMPARE(manager.provider(), &second);
        QCOMPARE(second.refreshes, 0);
        QCOMPARE(first.refreshes, 1);
    }

    void listsTheFolder()
    {
        ZuFileProviderSystem provider(nullptr, m_root, {"json"});
        QCOMPARE(provider.currentPath(), QFileInfo(m_root).canonicalFilePath());
        // Folders first; suffixes without regard to case; no ".." at the root.
        QCOMPARE(entryNames(provider), (QStringList{"escape", "folder", "bank.JSON", "song.json"}));
        const ZuFileManagerEntry* song = provider.entries().at(3);
        QVERIFY(song->isFile());
        QVERIFY(!song->isFolder());
        QCOMPARE(song->parent(), &provider);
        QCOMPARE(song->path(), QDir::cleanPath(m_root + "/song.json"));
        QCOMPARE(song->size(), qint64(14));
        QCOMPARE(song->data(), QByteArray("{\"tracks\": []}"));

        QSignalSpy listed(&provider, &ZuFileProvider::entriesChanged);
        QVERIFY(provider.open(m_root + "/folder"));
        QCOMPARE(listed.count(), 1);
        QCOMPARE(entryNames(provider), (QStringList{"..", "inner.json"}));
        QVERIFY(provider.entries().at(0)->isFolder());

        // The ".." entry leads back to the root, which lists without it.
        QVERIFY(provider.open(provider.entries().at(0)->path()));
        QCOMPARE(entryNames(provider).first(), QString("escape"));
    }

    void entryOfAMissingFile()
    {
        ZuFileManagerEntry entry;
        QCOMPARE(entry.name(), QString());
        QSignalSpy named(&entry, &ZuFileManagerEntry::nameChanged);
        entry.setName("gone.json");
        entry.setName("gone.json");
        QCOMPARE(named.count(), 2);
        entry.setPath(m_root + "/gone.json");
        QCOMPARE(entry.size(), qint64(0));
        QCOMPARE(entry.data(), QByteArray());
    }

    void staysInsideItsRoot_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("inside");

        QTest::newRow("root") << "." << true;
        QTest::newRow("subfolder") << "folder" << true;
        QTest::newRow("file in the root") << "song.json" << true;
        QTest::newRow("climbs out") << "../secret.json" << false;
        QTest::newRow("climbs out and back") << "folder/../../root/song.json" << true;
        QTest::newRow("absolute outside") << "@outside/secret.json" << false;
        QTest::newRow("parent folder") << ".." << false;
        QTest::newRow("link out of the root") << "escape/secret.json" << false;
        QTest::newRow("link itself") << "escape" << false;
        QTest::newRow("sibling with the root's name as prefix") << "../rootish" << false;
        QTest::newRow("missing") << "nothing.json" << false;
        QTest::newRow("empty") << "" << false;
    }

    void staysInsideItsRoot()
    {
        QFETCH(QString, path);
        QFETCH(bool, inside);
        QDir().mkpath(m_outside.path() + "/rootish");
        writeFile(m_outside.path() + "/rootish/x.json");
        if (path.startsWith('@'))
            path = m_outside.path() + path.mid(8);
        else if (path == "../rootish")
            path = m_root + "ish/x.json";
        else if (!path.isEmpty())
            path = m_root + "/" + path;

        ZuFileProviderSystem provider(nullptr, m_root, {"json"});
        QCOMPARE(!provider.pathInsideRoot(path).isEmpty(), inside);

        const QString target = QFileInfo(path).canonicalFilePath();
        const bool isFolder = QFileInfo(target).isDir();
        const bool existed = QFileInfo::exists(target);
        QCOMPARE(provider.open(path), inside && isFolder);
        if (!(inside && isFolder))
            QCOMPARE(provider.currentPath(), QFileInfo(m_root).canonicalFilePath());

        QCOMPARE(provider.removeFile(path), inside && !isFolder);
        if (existed && !(inside && !isFolder))
            QVERIFY2(QFileInfo::exists(target), qPrintable(target));
        QVERIFY(QFileInfo::exists(m_outside.path() + "/secret.json"));
    }
};

KORVO_TEST_MAIN(tst_ZuFileBrowser)
#include "tst_zufilebrowser.moc"
