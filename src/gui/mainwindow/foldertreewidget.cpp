#include "foldertreewidget.h"

#include <QMouseEvent>
#include <QPainter>

FolderTreeWidget::FolderTreeWidget(QWidget *parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setIndentation(19);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(true);
    setContextMenuPolicy(Qt::NoContextMenu);
}

bool FolderTreeWidget::onBranchSign(const QPoint &pos) const {
    const QModelIndex index = indexAt(pos);
    return index.isValid() && pos.x() < visualRect(index).left();
}

void FolderTreeWidget::mousePressEvent(QMouseEvent *event) {
    m_leftPressed = event->button() == Qt::LeftButton && !onBranchSign(event->position().toPoint());
    QTreeWidget::mousePressEvent(event);
}

void FolderTreeWidget::mouseReleaseEvent(QMouseEvent *event) {
    const bool left = m_leftPressed && event->button() == Qt::LeftButton;
    m_leftPressed = false;
    QTreeWidgetItem *node = left ? itemAt(event->position().toPoint()) : nullptr;
    QTreeWidget::mouseReleaseEvent(event);
    if (!left)
        return;
    if (node)
        Q_EMIT nodeClicked(node);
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
    const bool hasBelow = index.sibling(index.row() + 1, 0).isValid();
    painter->drawLine(ownMidX, rect.top(), ownMidX, hasBelow ? rect.bottom() : midY);
    painter->drawLine(ownMidX, midY, ownLeft + indent - 2, midY);

    // Lines of the ancestors that still have siblings further down. Top-level ancestors sit
    // in no column of their own.
    int x = ownLeft - indent;
    for (QModelIndex a = parentIndex; a.parent().isValid() && x >= rect.left();
         a = a.parent(), x -= indent) {
        if (a.sibling(a.row() + 1, 0).isValid())
            painter->drawLine(x + indent / 2, rect.top(), x + indent / 2, rect.bottom());
    }

    if (model()->hasChildren(index)) {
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
