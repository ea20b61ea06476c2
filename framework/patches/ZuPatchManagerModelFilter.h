#pragma once

#include <QSortFilterProxyModel>
#include <QStringList>

// Sorts the patch list by label with "Default" first and narrows it to the
// patches carrying any of the tags switched on.
class ZuPatchManagerModelFilter : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(Qt::SortOrder sortOrder READ sortOrder WRITE setSortOrder NOTIFY sortOrderChanged)
    Q_PROPERTY(QStringList filterTags READ filterTags NOTIFY filterTagsChanged)

public:
    explicit ZuPatchManagerModelFilter(QObject* parent = nullptr);

    Qt::SortOrder sortOrder() const { return m_sortOrder; }
    void setSortOrder(Qt::SortOrder order);
    QStringList filterTags() const { return m_filterTags; }

    Q_INVOKABLE void toggleFilter(const QString& tag);
    Q_INVOKABLE void clearFilter();

signals:
    void sortOrderChanged();
    void filterTagsChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    QStringList m_filterTags;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
