#pragma once

#include <QAbstractListModel>
#include <QList>

class ZuPatch;

// The current bank's patches as a list model. Rows are read live from the
// patch objects; single-row changes are not announced.
class ZuPatchManagerModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        NameRole,
        ModifiedRole,
        TagsRole,
        ModelDataRole,
    };

    explicit ZuPatchManagerModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    void clear();
    void addPatches(const QList<ZuPatch*>& patches);

private:
    QList<ZuPatch*> m_patches;
};
