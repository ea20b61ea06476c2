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

void ZuPatchManagerModel::clear()
{
    beginResetModel();
    m_patches.clear();
    endResetModel();
}

void ZuPatchManagerModel::addPatches(const QList<ZuPatch*>& patches)
{
    if (patches.isEmpty())
        return;
    beginInsertRows(QModelIndex(), m_patches.size(), m_patches.size() + patches.size() - 1);
    m_patches.append(patches);
    endInsertRows();
}
