#pragma once

#include <QTreeWidget>

// The folder tree: lines, plus and minus signs, pictures and text. A click over it is
// reported as a whole (clicked) besides the click on a node (nodeClicked); a click on a plus
// or minus sign only opens or closes that branch.
class FolderTreeWidget : public QTreeWidget {
    Q_OBJECT
public:
    explicit FolderTreeWidget(QWidget *parent = nullptr);

Q_SIGNALS:
    void nodeClicked(QTreeWidgetItem *node);
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void drawBranches(QPainter *painter, const QRect &rect,
                      const QModelIndex &index) const override;

private:
    bool onBranchSign(const QPoint &pos) const;

    bool m_leftPressed = false;
};
