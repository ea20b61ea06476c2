#include "KorvoTest.h"

#include "ZuPatch.h"
#include "ZuPatchManagerModel.h"
#include "ZuPatchManagerModelFilter.h"

#include <QSignalSpy>

namespace {

// Exposes the ordering so that its strictness can be checked directly.
class OrderProbe : public ZuPatchManagerModelFilter
{
public:
    using ZuPatchManagerModelFilter::lessThan;
};

} // namespace

class TestZuPatchManagerModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rolesGivePatchValues();
    void invalidRowsAndRoles_data();
    void invalidRowsAndRoles();
    void replacingRowsNeverResets();
    void tagFilter_data();
    void tagFilter();
    void defaultFirstAscendingLastDescending();
    void orderIsStrict();

private:
    ZuPatch* patch(const QString& name, const QStringList& tags);
    QStringList visibleNames() const;

    QObject* m_owner = nullptr;
    ZuPatchManagerModel* m_model = nullptr;
    ZuPatchManagerModelFilter* m_filter = nullptr;
};

void TestZuPatchManagerModel::init()
{
    m_owner = new QObject;
    m_model = new ZuPatchManagerModel(m_owner);
    m_filter = new ZuPatchManagerModelFilter(m_owner);
    m_filter->setSourceModel(m_model);
    m_model->setPatches({patch("Warm Pad", {"pad", "soft"}), patch("Default", {}), patch("acid bass", {"bass", "reso"}),
                         patch("Solo Lead", {"lead", "mono"}), patch("Bare", {})});
}

void TestZuPatchManagerModel::cleanup()
{
    delete m_owner;
}

ZuPatch* TestZuPatchManagerModel::patch(const QString& name, const QStringList& tags)
{
    auto* p = new ZuPatch(m_owner);
    p->setName(name);
    p->setTags(tags);
    p->setModified(false);
    return p;
}

QStringList TestZuPatchManagerModel::visibleNames() const
{
    QStringList names;
    for (int row = 0; row < m_filter->rowCount(); ++row)
        names.append(m_filter->index(row, 0).data(ZuPatchManagerModel::NameRole).toString());
    return names;
}

void TestZuPatchManagerModel::rolesGivePatchValues()
{
    const QHash<int, QByteArray> roles = m_model->roleNames();
    QCOMPARE(roles.value(257), QByteArray("id"));
    QCOMPARE(roles.value(258), QByteArray("name"));
    QCOMPARE(roles.value(259), QByteArray("modified"));
    QCOMPARE(roles.value(260), QByteArray("tags"));
    QCOMPARE(roles.value(261), QByteArray("modelData"));

    const QModelIndex first = m_model->index(0, 0);
    auto* p = qobject_cast<ZuPatch*>(first.data(261).value<QObject*>());
    QVERIFY(p);
    p->setParameter(1, 0.5);
    QCOMPARE(first.data(257).toString(), p->id());
    QCOMPARE(first.data(258).toString(), QString("Warm Pad *"));
    QCOMPARE(first.data(259).toBool(), true);
    QCOMPARE(first.data(260).toStringList(), QStringList({"pad", "soft"}));
}

void TestZuPatchManagerModel::invalidRowsAndRoles_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("role");
    QTest::newRow("row -1") << -1 << 257;
    QTest::newRow("past the end") << 5 << 258;
    QTest::newRow("unknown role") << 0 << 300;
    QTest::newRow("display role") << 0 << int(Qt::DisplayRole);
}

void TestZuPatchManagerModel::invalidRowsAndRoles()
{
    QFETCH(int, row);
    QFETCH(int, role);
    QVERIFY(!m_model->data(m_model->index(row, 0), role).isValid());
}

// A list view takes a reset, or a layout change of the filter, as a reset:
// it then cancels the rows it was building by positions a shorter list no
// longer has. Replacing the rows moves them out and in instead.
void TestZuPatchManagerModel::replacingRowsNeverResets()
{
    QSignalSpy resets(m_filter, &QAbstractItemModel::modelReset);
    QSignalSpy layouts(m_filter, &QAbstractItemModel::layoutChanged);
    QSignalSpy removed(m_model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(m_model, &QAbstractItemModel::rowsInserted);

    m_model->setPatches({patch("Y", {}), patch("X", {})});
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(2).toInt(), 4);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(2).toInt(), 1);
    QCOMPARE(visibleNames(), QStringList({"X", "Y"}));

    m_model->setPatches({});
    QCOMPARE(m_filter->rowCount(), 0);
    m_model->setPatches({});
    QCOMPARE(removed.count(), 2);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(resets.count(), 0);
    QCOMPARE(layouts.count(), 0);
}

void TestZuPatchManagerModel::tagFilter_data()
{
    QTest::addColumn<QStringList>("toggles");
    QTest::addColumn<QStringList>("filterTags");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("visible");

    const QStringList all{"Default", "Bare", "Solo Lead", "Warm Pad", "acid bass"};
    QTest::newRow("nothing toggled") << QStringList{} << QStringList{} << QString() << all;
    QTest::newRow("bass") << QStringList{"bass"} << QStringList{"bass"} << "(bass)" << QStringList{"acid bass"};
    QTest::newRow("bass and lead") << QStringList{"bass", "lead"} << QStringList{"bass", "lead"} << "(bass|lead)"
                                   << QStringList{"Solo Lead", "acid bass"};
    QTest::newRow("bass off again") << QStringList{"bass", "lead", "bass"} << QStringList{"lead"} << "(lead)"
                                    << QStringList{"Solo Lead"};
    QTest::newRow("only tag off") << QStringList{"pad", "pad"} << QStringList{} << ".*" << all;
    QTest::newRow("tag nobody has") << QStringList{"brass"} << QStringList{"brass"} << "(brass)" << QStringList{};
}

void TestZuPatchManagerModel::tagFilter()
{
    QFETCH(QStringList, toggles);
    QFETCH(QStringList, filterTags);
    QFETCH(QString, pattern);
    QFETCH(QStringList, visible);

    QSignalSpy changed(m_filter, &ZuPatchManagerModelFilter::filterTagsChanged);
    for (const QString& tag : toggles)
        m_filter->toggleFilter(tag);
    QCOMPARE(changed.count(), toggles.size());
    QCOMPARE(m_filter->filterTags(), filterTags);
    QCOMPARE(m_filter->filterRegularExpression().pattern(), pattern);
    QCOMPARE(visibleNames(), visible);

    m_filter->clearFilter();
    QCOMPARE(m_filter->filterRegularExpression().pattern(), QString(".*"));
    QCOMPARE(visibleNames().size(), 5);
}

void TestZuPatchManagerModel::defaultFirstAscendingLastDescending()
{
    QCOMPARE(visibleNames(), QStringList({"Default", "Bare", "Solo Lead", "Warm Pad", "acid bass"}));
    QSignalSpy changed(m_filter, &ZuPatchManagerModelFilter::sortOrderChanged);
    m_filter->setSortOrder(Qt::DescendingOrder);
    QCOMPARE(visibleNames(), QStringList({"acid bass", "Warm Pad", "Solo Lead", "Bare", "Default"}));
    m_filter->setSortOrder(Qt::DescendingOrder);
    QCOMPARE(changed.count(), 2);
}

void TestZuPatchManagerModel::orderIsStrict()
{
    ZuPatchManagerModel model;
    model.setPatches({patch("Default", {}), patch("Default", {}), patch("Bass", {})});
    OrderProbe probe;
    probe.setSourceModel(&model);
    const QModelIndex a = model.index(0, 0), b = model.index(1, 0), c = model.index(2, 0);
    QVERIFY(!probe.lessThan(a, b));
    QVERIFY(!probe.lessThan(b, a));
    QVERIFY(probe.lessThan(a, c));
    QVERIFY(!probe.lessThan(c, a));
    QVERIFY(!probe.lessThan(c, c));
}

KORVO_TEST_MAIN(TestZuPatchManagerModel)
#include "tst_zupatchmanagermodel.moc"
