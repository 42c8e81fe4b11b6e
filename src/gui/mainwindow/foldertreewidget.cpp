/*
 * A QTreeWidget whose nodes carry a key and two picture numbers in user data roles. It also keeps
 * its own list of nodes in creation order: key lookups walk that list, and positions from 1 index
 * into it. A left press that does not start on a branch sign, followed by a release, emits
 * nodeClicked for the node under the release and then clicked. chooseNode emits the same pair of
 * signals. drawBranches paints the dotted connectors and boxed signs itself.
 */
#include "foldertreewidget.h"

#include "folders/foldertree.h"
#include "mainwindow/artwork.h"

#include <QMouseEvent>
#include <QPainter>

namespace {
// These roles sit above Qt::UserRole, so they never collide with the text and icon roles Qt uses.
constexpr int KeyRole = Qt::UserRole + 1;
constexpr int ImageRole = Qt::UserRole + 2;
constexpr int SelectedImageRole = Qt::UserRole + 3;
} // namespace

FolderTreeWidget::FolderTreeWidget(QWidget *parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    // The indentation is the width of one branch column, and drawBranches lays out its lines in
    // steps of it.
    setIndentation(19);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(true);
    setContextMenuPolicy(Qt::NoContextMenu);
}

bool FolderTreeWidget::onBranchSign(const QPoint &pos) const {
    const QModelIndex index = indexAt(pos);
    // The area left of the item's rect is the branch area, where the plus or minus sign is drawn.
    return index.isValid() && pos.x() < visualRect(index).left();
}

void FolderTreeWidget::mousePressEvent(QMouseEvent *event) {
    // A press on the sign clears the flag, so its release only toggles the branch and reports no
    // click.
    m_leftPressed = event->button() == Qt::LeftButton && !onBranchSign(event->position().toPoint());
    QTreeWidget::mousePressEvent(event);
}

void FolderTreeWidget::mouseReleaseEvent(QMouseEvent *event) {
    const bool left = m_leftPressed && event->button() == Qt::LeftButton;
    m_leftPressed = false;
    // The node is taken at the release point before the base class handles the release.
    QTreeWidgetItem *node = left ? itemAt(event->position().toPoint()) : nullptr;
    QTreeWidget::mouseReleaseEvent(event);
    if (!left)
        return;
    if (node)
        Q_EMIT nodeClicked(node);
    // clicked fires even when the release is over empty space; when a node is there, it comes
    // after nodeClicked.
    Q_EMIT clicked();
}

// Dotted lines from each node to its siblings and its parent, and a boxed plus or minus sign
// where a node has children.
void FolderTreeWidget::drawBranches(QPainter *painter, const QRect &rect,
                                    const QModelIndex &index) const {
    const int indent = indentation();
    const QModelIndex parentIndex = index.parent();
    if (!parentIndex.isValid())
        return; // top-level nodes carry no lines
    painter->save();
    QPen pen(QColor(128, 128, 128));
    pen.setStyle(Qt::DotLine);
    painter->setPen(pen);

    const int midY = rect.center().y();
    // This node's own column: the last one of the branch area.
    const int ownLeft = rect.right() - indent + 1;
    const int ownMidX = ownLeft + indent / 2;
    // The vertical line reaches the bottom only when a sibling follows; for the last child it
    // stops at the middle, forming an L.
    const bool hasBelow = index.sibling(index.row() + 1, 0).isValid();
    painter->drawLine(ownMidX, rect.top(), ownMidX, hasBelow ? rect.bottom() : midY);
    painter->drawLine(ownMidX, midY, ownLeft + indent - 2, midY);

    // Lines of the ancestors that still have siblings further down. Top-level ancestors sit
    // in no column of their own.
    int x = ownLeft - indent;
    // The loop walks up one ancestor and one column to the left per step. It stops before a
    // top-level ancestor, or once x passes the rect's left edge.
    for (QModelIndex a = parentIndex; a.parent().isValid() && x >= rect.left();
         a = a.parent(), x -= indent) {
        if (a.sibling(a.row() + 1, 0).isValid())
            painter->drawLine(x + indent / 2, rect.top(), x + indent / 2, rect.bottom());
    }

    if (model()->hasChildren(index)) {
        // An 8-pixel box is centred on the line crossing; leaving out the plus sign's vertical
        // stroke for an expanded node turns it into a minus.
        const QRect box(ownMidX - 4, midY - 4, 8, 8);
        painter->setPen(QColor(128, 128, 128));
        painter->setBrush(Qt::white);
        painter->drawRect(box);
        painter->setPen(Qt::black);
        painter->drawLine(box.left() + 2, midY, box.right() - 2, midY);
        if (!isExpanded(index))
            painter->drawLine(ownMidX, box.top() + 2, ownMidX, box.bottom() - 2);
    }
    painter->restore();
}

// --- nodes ---

QTreeWidgetItem *FolderTreeWidget::addNode(QTreeWidgetItem *parent, const QString &key,
                                           const QString &text, int image, int selectedImage) {
    auto *node = new QTreeWidgetItem(QStringList{text});
    node->setData(0, KeyRole, key);
    node->setData(0, ImageRole, image);
    node->setData(0, SelectedImageRole, selectedImage);
    node->setIcon(0, Artwork::nodeIcon(image, selectedImage));
    if (parent)
        parent->addChild(node);
    else
        addTopLevelItem(node);
    // Nothing in this class removes entries from m_nodes, so a node's position stays fixed once it
    // is added.
    m_nodes.append(node);
    return node;
}

QTreeWidgetItem *FolderTreeWidget::addUserNode(const QString &user) {
    return addNode(nullptr, FolderTree::rootKey, user, FolderTree::User, FolderTree::User);
}

QTreeWidgetItem *FolderTreeWidget::AddRootNode(const QString &rootKey, const QString &strKey,
                                               const QString &strName) {
    QTreeWidgetItem *parent = nodeByKey(rootKey);
    const QString key = FolderTree::keyPrefix + strKey;
    // A missing parent or a key already in the tree returns null and adds nothing.
    if (!parent || nodeByKey(key))
        return nullptr;
    return addNode(parent, key, strName, FolderTree::TopFolder, FolderTree::OpenFolder);
}

QTreeWidgetItem *FolderTreeWidget::AddChildNode(const QString &child, const QString &childKey,
                                                const QString &strName) {
    QTreeWidgetItem *parent = nodeByKey(child);
    if (!parent || nodeByKey(childKey))
        return nullptr;
    return addNode(parent, childKey, strName, FolderTree::SubFolder, FolderTree::OpenFolder);
}

QTreeWidgetItem *FolderTreeWidget::addNewFolderNode(QTreeWidgetItem *parent, const QString &text) {
    // The key is empty, and nodeByKey rejects empty keys, so these nodes can be found only by
    // position.
    return addNode(parent, QString(), text, FolderTree::NewFolder, 0);
}

QTreeWidgetItem *FolderTreeWidget::rootNode() const {
    return nodeByKey(FolderTree::rootKey);
}

QTreeWidgetItem *FolderTreeWidget::nodeByKey(const QString &key) const {
    if (key.isEmpty())
        return nullptr;
    // This is a linear search in creation order, and the first match wins.
    for (QTreeWidgetItem *n : m_nodes)
        if (nodeKey(n) == key)
            return n;
    return nullptr;
}

QTreeWidgetItem *FolderTreeWidget::selectedNode() const {
    const QList<QTreeWidgetItem *> sel = selectedItems();
    return sel.isEmpty() ? nullptr : sel.first();
}

std::optional<QString> FolderTreeWidget::selectedNodeChoice() const {
    if (const QTreeWidgetItem *n = selectedNode())
        return n->text(0);
    return std::nullopt;
}

bool FolderTreeWidget::rootSelected() const {
    const QTreeWidgetItem *n = selectedNode();
    return n && n == rootNode();
}

void FolderTreeWidget::chooseNode(QTreeWidgetItem *node) {
    setCurrentItem(node);
    Q_EMIT nodeClicked(node);
    Q_EMIT clicked();
}

int FolderTreeWidget::nodePosition(QTreeWidgetItem *node) const {
    // indexOf gives -1 for a node not in the list, so such a node gets 0, the same as null.
    return node ? int(m_nodes.indexOf(node)) + 1 : 0;
}

QTreeWidgetItem *FolderTreeWidget::nodeAt(int position) const {
    // This is the reverse of nodePosition: position 1 is the first node added.
    return position >= 1 && position <= m_nodes.size() ? m_nodes.at(position - 1) : nullptr;
}

QString FolderTreeWidget::nodeKey(const QTreeWidgetItem *node) {
    return node ? node->data(0, KeyRole).toString() : QString();
}

int FolderTreeWidget::nodeImage(const QTreeWidgetItem *node) {
    return node ? node->data(0, ImageRole).toInt() : 0;
}

QString FolderTreeWidget::nodeFullPath(const QTreeWidgetItem *node) {
    QStringList parts;
    // A node "B" under "A" under the root "user" gives "user\A\B".
    for (const QTreeWidgetItem *n = node; n; n = n->parent())
        parts.prepend(n->text(0));
    return parts.join(QLatin1Char('\\'));
}
