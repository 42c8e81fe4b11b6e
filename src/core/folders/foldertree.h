#pragma once

#include <QList>
#include <QString>
#include <QVariant>

// One folder row: its key (iad), its parent's key (ind, 0 at the top level) and its name
// (wjj), as the store holds them.
struct FolderRecord {
    QVariant iad;
    QVariant ind;
    QVariant wjj;
};

// A node the tree is to add, in the order it is to be added.
struct FolderNode {
    QString key;
    QString parentKey;
    QString text;
    int image = 0;         // counted from 1 in the tree's image list
    int selectedImage = 0; // 0: none of its own
};

namespace FolderTree {
inline const QString rootKey = QStringLiteral("boot");
inline const QString keyPrefix = QStringLiteral("K_");

// Node images, counted from 1.
enum Image { NewFolder = 1, TopFolder = 2, SubFolder = 3, User = 4, OpenFolder = 5 };

// A folder shows at most six characters of its name; the cut text is what the list query and
// the folder commands then use.
QString cutName(const QString &name);

// The number of a folder as key text: its plain decimal form.
QString numberText(const QVariant &value);

// Orders the user's folder rows into nodes below the root. A sub-folder whose parent row comes
// later is still attached under its parent; a folder whose parent does not exist (nor its own
// sub-folders), a row without a name and a duplicate key stay out.
QList<FolderNode> plan(const QList<FolderRecord> &rows);
} // namespace FolderTree
