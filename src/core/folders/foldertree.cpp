#include "folders/foldertree.h"

#include <QSet>

namespace FolderTree {

QString cutName(const QString &name) {
    // Six characters, not six UTF-16 units: a character outside the BMP is not split.
    int units = 0;
    int chars = 0;
    while (units < name.size() && chars < 6) {
        units += (name.at(units).isHighSurrogate() && units + 1 < name.size()) ? 2 : 1;
        ++chars;
    }
    return name.left(units);
}

QString numberText(const QVariant &value) {
    bool ok = false;
    const qlonglong n = value.toLongLong(&ok);
    if (ok)
        return QString::number(n);
    return value.toString().trimmed();
}

QList<FolderNode> plan(const QList<FolderRecord> &rows) {
    struct Pending {
        QString id;
        QString parent; // empty for a top-level folder
        QString text;
    };
    QList<Pending> pending;
    for (const FolderRecord &r : rows) {
        if (r.iad.isNull() || r.wjj.isNull())
            continue;
        const QString id = numberText(r.iad);
        if (id.isEmpty())
            continue;
        const QString parent = numberText(r.ind);
        const bool top = r.ind.isNull() || parent == QLatin1String("0");
        pending.append({id, top ? QString() : parent, cutName(r.wjj.toString())});
    }

    QList<FolderNode> out;
    QSet<QString> known;
    // Each pass attaches every row whose parent is already in the tree, in the order the
    // server gave; a pass that attaches nothing leaves only orphans and cycles.
    bool progress = true;
    while (progress && !pending.isEmpty()) {
        progress = false;
        QList<Pending> later;
        for (const Pending &p : std::as_const(pending)) {
            const QString key = keyPrefix + p.id;
            if (known.contains(key)) { // a key can be added once only
                progress = true;
                continue;
            }
            if (p.parent.isEmpty()) {
                out.append({key, rootKey, p.text, TopFolder, OpenFolder});
            } else if (known.contains(keyPrefix + p.parent)) {
                out.append({key, keyPrefix + p.parent, p.text, SubFolder, OpenFolder});
            } else {
                later.append(p);
                continue;
            }
            known.insert(key);
            progress = true;
        }
        pending = later;
    }
    return out;
}

} // namespace FolderTree
