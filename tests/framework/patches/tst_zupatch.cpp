#include "KorvoTest.h"

#include "FileSizeLimit.h"
#include "ZuFiles.h"
#include "ZuPatch.h"
#include "ZuPatchManager.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject resourceEntry(const QString& filename, const QString& uuid)
{
    return QJsonObject{{"filename", filename}, {"uuid", uuid}};
}

} // namespace

class TestZuPatch : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void jsonWritesEveryKeyInOrder();
    void parametersPassThroughSinglePrecision();
    void mergesWithTheDefaultPatch();
    void readsAnyKeyWithoutDefaultPatch();
    void stateMachine_data();
    void stateMachine();
    void revertRestoresTheSnapshot();
    void newPatchGetsUuid();
    void namesAndTagsAreCut_data();
    void namesAndTagsAreCut();

    void importCommitCopiesIntoResources();
    void importWithoutCommitGivesOwnCopy();
    void importBringsInMissingSourceFile();
    void importRefusesPaths_data();
    void importRefusesPaths();
    void importKeepsFilenameWhenCopyFails();
    void committedDeletionsStayInsideResources();

private:
    QString resources() const { return dataFilePath("Resources"); }
};

void TestZuPatch::init()
{
    QDir(resources()).removeRecursively();
    QDir().mkpath(resources());
}

void TestZuPatch::jsonWritesEveryKeyInOrder()
{
    ZuPatch patch(nullptr, "fixed-id");
    patch.setName("Warm Pad");
    patch.setParameter(10, 0.25, false);
    patch.setParameter(2, 0.5, false);
    patch.setParameter(100, 1.0, false);
    patch.setTags({"pad", "soft"});

    const QByteArray text = QJsonDocument(patch.toJson()).toJson(QJsonDocument::Compact);
    QCOMPARE(text,
             QByteArray(R"({"attached":[],"channels":[],"id":"fixed-id","model":{},"name":"Warm Pad","owner":"",)"
                        R"("parameters":{"10":0.25,"100":1,"2":0.5},"resources":{},"resourcesDeleted":[],)"
                        R"("tags":["pad","soft"]})"));
}

void TestZuPatch::parametersPassThroughSinglePrecision()
{
    ZuPatch patch;
    patch.setParameter(0, 0.3, false);
    patch.setParameter(1, 0.3333333432674408, false);
    const QByteArray text = QJsonDocument(patch.toJson()).toJson(QJsonDocument::Compact);
    QVERIFY2(text.contains("\"0\":0.30000001192092896"), text.constData());

    // A stored float32 value survives load and save unchanged.
    ZuPatch reloaded;
    reloaded.fromJson(QJsonDocument::fromJson(text).object());
    QCOMPARE(reloaded.toJson().value("parameters").toObject().value("1").toDouble(), 0.3333333432674408);
    QCOMPARE(QJsonDocument(reloaded.toJson()).toJson(QJsonDocument::Compact), text);
}

void TestZuPatch::mergesWithTheDefaultPatch()
{
    ZuPatchManager manager;
    auto* defaults = new ZuPatch(&manager, "default-id");
    defaults->setParameter(0, 0.0f, false);
    defaults->setParameter(1, 0.5f, false);
    defaults->setParameter(29, 1.0f, false);
    manager.setDefaultPatch(defaults);

    auto* patch = ZuPatch::createFromJson(
        &manager, QJsonObject{{"id", "p"}, {"parameters", QJsonObject{{"1", 0.75}, {"500", 0.2}}}}, true);
    QCOMPARE(patch->id(), QString("p"));
    QCOMPARE(patch->getParameter(1).toDouble(), 0.75);
    QCOMPARE(patch->getParameter(0).toFloat(), 0.0f);
    QCOMPARE(patch->getParameter(29).toFloat(), 1.0f);
    QCOMPARE(patch->getParameter(500).toInt(), -1);
    QCOMPARE(patch->parameterIds().size(), 3);

    auto* renamed = ZuPatch::createFromJson(&manager, QJsonObject{{"id", "p"}}, false);
    QVERIFY(renamed->id() != "p");
    QCOMPARE(renamed->id().size(), 36);
}

void TestZuPatch::readsAnyKeyWithoutDefaultPatch()
{
    ZuPatch patch;
    patch.fromJson(QJsonObject{{"parameters", QJsonObject{{"7", 0.5}, {"-1", 0.25}}}, {"tags", QJsonArray{"a", "b"}},
                               {"name", 12}});
    QCOMPARE(patch.getParameter(7).toDouble(), 0.5);
    QCOMPARE(patch.getParameter(-1).toDouble(), 0.25);
    QCOMPARE(patch.tags(), QStringList({"a", "b"}));
    QCOMPARE(patch.name(), QString()); // a wrong type reads as empty
    QCOMPARE(patch.id(), QString());
}

void TestZuPatch::stateMachine_data()
{
    // Operations, applied in order to a clean patch tagged "bass":
    // p+ / p- = setParameter with / without the interface flag, t= same tags,
    // t* other tags, a+ addTag present, a* addTag new, r- removeTag, m model,
    // n name, o owner, M+ / M- the modified setter, R revert(true), r revert(false)
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<bool>("modified");
    QTest::addColumn<int>("tagsSignals");
    QTest::addColumn<int>("revertedSignals");
    QTest::addColumn<int>("modifiedSignals");

    QTest::newRow("parameter from interface") << QStringList{"p+"} << true << 0 << 0 << 1;
    QTest::newRow("parameter from engine") << QStringList{"p-"} << false << 0 << 0 << 0;
    QTest::newRow("equal tags") << QStringList{"t="} << false << 0 << 0 << 0;
    QTest::newRow("other tags") << QStringList{"t*"} << true << 1 << 0 << 1;
    QTest::newRow("add present tag") << QStringList{"a+"} << true << 1 << 0 << 1;
    QTest::newRow("add new tag twice") << QStringList{"a*", "a*"} << true << 2 << 0 << 1;
    QTest::newRow("remove absent tag") << QStringList{"r-"} << true << 1 << 0 << 1;
    QTest::newRow("model") << QStringList{"m"} << true << 0 << 0 << 1;
    QTest::newRow("name and owner") << QStringList{"n", "o"} << false << 0 << 0 << 0;
    QTest::newRow("modified setter") << QStringList{"M+", "M+", "M-"} << false << 0 << 0 << 2;
    QTest::newRow("edit then revert") << QStringList{"p+", "R"} << false << 0 << 1 << 2;
    QTest::newRow("edit then quiet revert") << QStringList{"p+", "r"} << false << 0 << 0 << 2;
    QTest::newRow("revert clean patch") << QStringList{"R"} << false << 0 << 1 << 0;
    QTest::newRow("edit, commit") << QStringList{"p+", "C"} << false << 0 << 0 << 2;
}

void TestZuPatch::stateMachine()
{
    QFETCH(QStringList, operations);
    QFETCH(bool, modified);
    QFETCH(int, tagsSignals);
    QFETCH(int, revertedSignals);
    QFETCH(int, modifiedSignals);

    ZuPatch patch;
    patch.fromJson(QJsonObject{{"name", "Sub"}, {"tags", QJsonArray{"bass"}}, {"parameters", QJsonObject{{"4", 1}}}});
    QSignalSpy tags(&patch, &ZuPatch::tagsChanged);
    QSignalSpy reverted(&patch, &ZuPatch::reverted);
    QSignalSpy modifiedSpy(&patch, &ZuPatch::modifiedChanged);

    for (const QString& op : operations) {
        if (op == "p+") patch.setParameter(4, 0.5);
        else if (op == "p-") patch.setParameter(4, 0.5, false);
        else if (op == "t=") patch.setTags({"bass"});
        else if (op == "t*") patch.setTags({"lead"});
        else if (op == "a+") patch.addTag("bass");
        else if (op == "a*") patch.addTag("dark");
        else if (op == "r-") patch.removeTag("pad");
        else if (op == "m") patch.setModel(QJsonObject{{"x", 1}});
        else if (op == "n") patch.setName("Other");
        else if (op == "o") patch.setOwner("someone");
        else if (op == "M+") patch.setModified(true);
        else if (op == "M-") patch.setModified(false);
        else if (op == "R") patch.revert();
        else if (op == "r") patch.revert(false);
        else if (op == "C") patch.importResources(false);
        else QFAIL(qPrintable("unknown operation " + op));
    }
    QCOMPARE(patch.modified(), modified);
    QCOMPARE(patch.nameLabel(), patch.name() + (modified ? " *" : ""));
    QCOMPARE(tags.count(), tagsSignals);
    QCOMPARE(reverted.count(), revertedSignals);
    QCOMPARE(modifiedSpy.count(), modifiedSignals);
    if (operations.contains("a*"))
        QCOMPARE(patch.tags(), QStringList({"bass", "dark"}));
}

void TestZuPatch::revertRestoresTheSnapshot()
{
    ZuPatch patch;
    patch.fromJson(QJsonObject{{"name", "Keys"}, {"tags", QJsonArray{"keys"}}, {"parameters", QJsonObject{{"29", 0.5}}}});
    patch.setParameter(29, 0.9);
    patch.addTag("bright");
    patch.revert(false);
    QCOMPARE(patch.getParameter(29).toDouble(), 0.5);
    QCOMPARE(patch.tags(), QStringList{"keys"});

    // A commit makes the edit the new state that revert returns to.
    patch.setParameter(29, 0.25);
    patch.importResources(true);
    patch.setParameter(29, 0.75);
    patch.revert();
    QCOMPARE(patch.getParameter(29).toFloat(), 0.25f);
}

void TestZuPatch::newPatchGetsUuid()
{
    ZuPatch patch;
    QCOMPARE(patch.id().size(), 36);
    QVERIFY(!patch.id().contains('{'));
    QVERIFY(ZuPatch::isResourceUuid(patch.id()));
    QCOMPARE(patch.getParameter(3), QVariant(-1));
}

void TestZuPatch::importCommitCopiesIntoResources()
{
    const QString source = resources() + "/take.wav";
    writeFile(source, "sample bytes");
    const QString uuid = uuidString();

    ZuPatch patch;
    patch.setResources(QJsonObject{{"sample", resourceEntry(source, uuid)}});
    patch.setModified(true);
    QVERIFY(patch.importResources(true));

    QCOMPARE(readFile(ZuPatch::resourceFilePath(uuid)), QByteArray("sample bytes"));
    const QJsonObject entry = patch.resources().value("sample").toObject();
    QCOMPARE(entry.value("filename").toString(), QString("take.wav"));
    QCOMPARE(entry.value("uuid").toString(), uuid);
    QVERIFY(!patch.modified());
    QCOMPARE(patch.snapshot(), patch.toJson());
}

void TestZuPatch::importWithoutCommitGivesOwnCopy()
{
    const QString uuid = uuidString();
    writeFile(ZuPatch::resourceFilePath(uuid), "shared");

    ZuPatch patch;
    patch.setResources(QJsonObject{{"sample", resourceEntry("take.wav", uuid)}});
    QVERIFY(patch.importResources(false));

    const QString newUuid = patch.resources().value("sample").toObject().value("uuid").toString();
    QVERIFY(newUuid != uuid);
    QCOMPARE(readFile(ZuPatch::resourceFilePath(newUuid)), QByteArray("shared"));
    QCOMPARE(readFile(ZuPatch::resourceFilePath(uuid)), QByteArray("shared"));
}

void TestZuPatch::importBringsInMissingSourceFile()
{
    const QString source = resources() + "/loop.wav";
    writeFile(source, "loop");
    const QString uuid = uuidString();

    ZuPatch patch;
    patch.setResources(QJsonObject{{"loop", resourceEntry(source, uuid)}});
    QVERIFY(patch.importResources(false));
    QCOMPARE(readFile(ZuPatch::resourceFilePath(uuid)), QByteArray("loop"));
    QCOMPARE(patch.resources().value("loop").toObject().value("filename").toString(), QString("loop.wav"));
}

void TestZuPatch::importRefusesPaths_data()
{
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<bool>("commit");

    // "@outside" stands for a file of the user's outside the data folder.
    QTest::newRow("outside file, commit") << "@outside" << "*" << true;
    QTest::newRow("outside file, entering a bank") << "@outside" << "*" << false;
    QTest::newRow("climbing name") << "@climb" << "*" << true;
    QTest::newRow("relative name") << "secret.txt" << "*" << false;
    QTest::newRow("uuid climbs out") << "@inside" << "../../outside-target" << true;
    QTest::newRow("uuid is absolute") << "@inside" << "@target" << false;
    QTest::newRow("uuid is empty") << "@inside" << "" << true;
    QTest::newRow("symbolic link to outside") << "@link" << "*" << true;
}

void TestZuPatch::importRefusesPaths()
{
    QFETCH(QString, filename);
    QFETCH(QString, uuid);
    QFETCH(bool, commit);

    QTemporaryDir outside;
    const QString secret = outside.filePath("secret.txt");
    writeFile(secret, "private");
    writeFile(resources() + "/inside.wav", "inside");
    QFile::link(secret, resources() + "/link.wav");
    const QString target = outside.filePath("target");

    if (filename == "@outside") filename = secret;
    else if (filename == "@climb") filename = resources() + "/../../../" + QDir(resources()).relativeFilePath(secret);
    else if (filename == "@inside") filename = resources() + "/inside.wav";
    else if (filename == "@link") filename = resources() + "/link.wav";
    const bool validUuid = uuid == "*";
    if (validUuid) uuid = uuidString();
    else if (uuid == "@target") uuid = target;

    const QStringList before = QDir(resources()).entryList(QDir::Files | QDir::System);
    ZuPatch patch;
    patch.setResources(QJsonObject{{"slot", resourceEntry(filename, uuid)}});
    patch.importResources(commit);

    // Nothing was copied, the outside file is untouched and the name stays a label.
    QCOMPARE(QDir(resources()).entryList(QDir::Files | QDir::System), before);
    QVERIFY(!QFile::exists(target));
    QVERIFY(!QFile::exists(outside.filePath("outside-target")));
    QCOMPARE(readFile(secret), QByteArray("private"));
    QCOMPARE(patch.resources().value("slot").toObject().value("filename").toString(), filename);
}

void TestZuPatch::importKeepsFilenameWhenCopyFails()
{
    const QString source = resources() + "/big.wav";
    writeFile(source, QByteArray(64 * 1024, 'x'));
    const QString uuid = uuidString();

    ZuPatch patch;
    patch.setResources(QJsonObject{{"sample", resourceEntry(source, uuid)}});
    bool imported = true;
    {
        FileSizeLimit limit(4096);
        QVERIFY(limit.active());
        imported = patch.importResources(true);
    }
    QVERIFY(!imported);
    // The full name still leads to the file, so a later commit can retry.
    QCOMPARE(patch.resources().value("sample").toObject().value("filename").toString(), source);
    QVERIFY(patch.importResources(true));
    QCOMPARE(readFile(ZuPatch::resourceFilePath(uuid)).size(), 64 * 1024);
}

void TestZuPatch::committedDeletionsStayInsideResources()
{
    QTemporaryDir outside;
    const QString victim = outside.filePath("victim");
    writeFile(victim, "keep me");
    QFile::setPermissions(victim, QFileDevice::ReadOwner);
    const QString linkUuid = uuidString();
    QFile::link(victim, ZuPatch::resourceFilePath(linkUuid));
    const QString ownUuid = uuidString();
    writeFile(ZuPatch::resourceFilePath(ownUuid), "dropped");
    QFile::setPermissions(ZuPatch::resourceFilePath(ownUuid), QFileDevice::ReadOwner);

    ZuPatch patch;
    const QString climbing = "../../" + QDir(dataFilePath("Resources")).relativeFilePath(victim);
    patch.fromJson(QJsonObject{{"resourcesDeleted", QJsonArray{QJsonObject{{"uuid", climbing}},
                                                               QJsonObject{{"uuid", victim}},
                                                               QJsonObject{{"uuid", linkUuid}},
                                                               QJsonObject{{"uuid", ownUuid}}}}});
    patch.importResources(true);

    QVERIFY(!QFile::exists(ZuPatch::resourceFilePath(ownUuid)));
    QVERIFY(!QFileInfo(ZuPatch::resourceFilePath(linkUuid)).isSymLink());
    QCOMPARE(readFile(victim), QByteArray("keep me"));
    const int ownerGroupOther = 0x7077; // leave out the bits of the user running the test
    QCOMPARE(int(QFile::permissions(victim)) & ownerGroupOther, int(QFileDevice::ReadOwner));
    QVERIFY(patch.resourcesDeleted().isEmpty());
}

// A bank file or a cloud document from anywhere may hold a name of a
// million characters; a list row shows each name, so what is kept is short.
void TestZuPatch::namesAndTagsAreCut_data()
{
    QTest::addColumn<QString>("way"); // "json", "set" or "add"
    QTest::newRow("read from JSON") << "json";
    QTest::newRow("set") << "set";
    QTest::newRow("added one by one") << "add";
}

void TestZuPatch::namesAndTagsAreCut()
{
    QFETCH(QString, way);
    const QString hugeName = QString(1000000, 'n');
    QStringList tags;
    for (int i = 0; i < 10000; ++i)
        tags << QString("tag%1").arg(i) + QString(i == 0 ? 100000 : 0, 't');
    // A name that would be cut inside a pair of surrogates.
    const QString emoji = QString(ZuPatch::kMaxNameLength - 1, 'a') + QString::fromUtf8("\xF0\x9F\x8E\xB9") + "b";

    ZuPatch patch;
    if (way == "json") {
        patch.fromJson(QJsonObject{{"name", hugeName}, {"tags", QJsonArray::fromStringList(tags)}});
    } else if (way == "set") {
        patch.setName(hugeName);
        patch.setTags(tags);
    } else {
        patch.setName(hugeName);
        for (const QString& tag : qAsConst(tags))
            patch.addTag(tag);
    }
    QCOMPARE(patch.name(), hugeName.left(ZuPatch::kMaxNameLength));
    QCOMPARE(patch.tags().size(), ZuPatch::kMaxTags);
    QCOMPARE(patch.tags().first(), tags.first().left(ZuPatch::kMaxTagLength));
    QCOMPARE(patch.tags().at(1), QString("tag1"));
    // What is stored again is what is kept.
    QCOMPARE(patch.toJson().value("name").toString().size(), ZuPatch::kMaxNameLength);

    patch.setName(emoji);
    QCOMPARE(patch.name(), QString(ZuPatch::kMaxNameLength - 1, 'a'));
    patch.setName("Warm Pad");
    QCOMPARE(patch.name(), QString("Warm Pad"));
}

KORVO_TEST_MAIN(TestZuPatch)
#include "tst_zupatch.moc"
