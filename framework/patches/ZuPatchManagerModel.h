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

    // Takes the rows out and puts the new ones in, never a reset: a list
    // view cancels the rows it is still building after a reset by their
    // old positions, which a shorter list no longer has.
    void setPatches(const QList<ZuPatch*>& patches);

private:
    QList<ZuPatch*> m_patches;
};
