/*
 * Serves a flat list of patch pointers to a view. data() asks the patch object itself on each
 * call, so the model stores no copy of labels or tags, and setPatches() swaps the whole list.
 */
#include "ZuPatchManagerModel.h"

#include "ZuPatch.h"

ZuPatchManagerModel::ZuPatchManagerModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int ZuPatchManagerModel::rowCount(const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    return m_patches.size();
}

QVariant ZuPatchManagerModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    // An invalid index has row -1 and ends here too.
    if (row < 0 || row >= m_patches.size())
        return QVariant();
    ZuPatch* patch = m_patches.at(row);
    switch (role) {
    case IdRole:
        return patch->id();
    case NameRole:
        return patch->nameLabel();
    case ModifiedRole:
        return patch->modified();
    case TagsRole:
        return patch->tags();
    case ModelDataRole:
        // Passed as a QObject pointer, the form in which QML can reach the patch's properties.
        return QVariant::fromValue(static_cast<QObject*>(patch));
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> ZuPatchManagerModel::roleNames() const
{
    return {
        {IdRole, "id"},
        {NameRole, "name"},
        {ModifiedRole, "modified"},
        {TagsRole, "tags"},
        {ModelDataRole, "modelData"},
    };
}

void ZuPatchManagerModel::setPatches(const QList<ZuPatch*>& patches)
{
    if (!m_patches.isEmpty()) {
        // The last row is inclusive: three patches give 0 to 2. An empty list would give -1, hence
        // both emptiness checks.
        beginRemoveRows(QModelIndex(), 0, m_patches.size() - 1);
        m_patches.clear();
        endRemoveRows();
    }
    if (!patches.isEmpty()) {
        beginInsertRows(QModelIndex(), 0, patches.size() - 1);
        m_patches = patches;
        endInsertRows();
    }
}
