/*
 * Sorts and filters the patch rows by reading two roles of the source model, the label and the
 * tags. Switching a tag rebuilds one regular expression, and setting that expression makes the
 * base class ask filterAcceptsRow() about the rows again.
 */
#include "ZuPatchManagerModelFilter.h"

#include "ZuPatchManagerModel.h"

#include <QRegularExpression>

ZuPatchManagerModelFilter::ZuPatchManagerModelFilter(QObject* parent)
    : QSortFilterProxyModel(parent)
{
    setSortRole(ZuPatchManagerModel::NameRole);
    setFilterRole(ZuPatchManagerModel::TagsRole);
    // Without a call to sort() the proxy would keep the source's order and not consult lessThan().
    sort(0, m_sortOrder);
}

void ZuPatchManagerModelFilter::setSortOrder(Qt::SortOrder order)
{
    m_sortOrder = order;
    sort(0, m_sortOrder);
    emit sortOrderChanged();
}

void ZuPatchManagerModelFilter::toggleFilter(const QString& tag)
{
    if (m_filterTags.contains(tag))
        m_filterTags.removeOne(tag);
    else
        m_filterTags.append(tag);
    // The tags become alternatives, so one hit is enough: "Bass" and "Lead" give "(Bass|Lead)".
    const QString pattern =
        m_filterTags.isEmpty() ? QString(".*") : QString("(%1)").arg(m_filterTags.join("|"));
    setFilterRegularExpression(QRegularExpression(pattern));
    emit filterTagsChanged();
}

void ZuPatchManagerModelFilter::clearFilter()
{
    m_filterTags.clear();
    setFilterRegularExpression(QRegularExpression(".*"));
    emit filterTagsChanged();
}

bool ZuPatchManagerModelFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    // Without a tag to look for every patch shows: its tags need not be read.
    const QString pattern = filterRegularExpression().pattern();
    // The pattern is empty until a tag is first toggled, and ".*" once the tags are cleared again.
    if (pattern.isEmpty() || pattern == QLatin1String(".*"))
        return true;
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    const QString tags = sourceModel()->data(index, filterRole()).toStringList().join(' ');
    return filterRegularExpression().match(tags).hasMatch();
}

bool ZuPatchManagerModelFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const QString leftLabel = sourceModel()->data(left, sortRole()).toString();
    const QString rightLabel = sourceModel()->data(right, sortRole()).toString();
    const bool leftDefault = leftLabel == QLatin1String("Default");
    const bool rightDefault = rightLabel == QLatin1String("Default");
    // A strict order: two "Default" rows are equal, not each less than the other.
    if (leftDefault != rightDefault)
        return leftDefault;
    // Compares by character code, so "Zed" sorts before "alpha".
    return leftLabel < rightLabel;
}
