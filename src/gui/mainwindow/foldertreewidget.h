#pragma once

#include <QList>
#include <QString>
#include <QTreeWidget>

#include <optional>

// The folder tree: lines, plus and minus signs, pictures and text. A click over it is
// reported as a whole (clicked) besides the click on a node (nodeClicked); a click on a plus
// or minus sign only opens or closes that branch.
//
// Each node carries its key ("K_" and the folder's number, the root its own key) and its
// picture numbers; nodes are also counted in the order they were added, which is how a node is
// found again after the tree changed.
class FolderTreeWidget : public QTreeWidget {
    Q_OBJECT
public:
    explicit FolderTreeWidget(QWidget *parent = nullptr);

    // The root node: the user's name under the root key, the user's picture.
    QTreeWidgetItem *addUserNode(const QString &user);
    // Adds the node with key "K_" + strKey, text strName, image 2 (5 when selected) below the
    // node whose key is rootKey. Null when the parent is unknown or the key is taken.
    QTreeWidgetItem *AddRootNode(const QString &rootKey, const QString &strKey,
                                 const QString &strName);
    // The same for a sub-folder (image 3); both keys already carry their "K_".
    QTreeWidgetItem *AddChildNode(const QString &child, const QString &childKey,
                                  const QString &strName);
    // A node just created by a folder command: no key, image 1, at the end of parent's
    // children, or at the top level when parent is null.
    QTreeWidgetItem *addNewFolderNode(QTreeWidgetItem *parent, const QString &text);

    QTreeWidgetItem *rootNode() const;
    QTreeWidgetItem *nodeByKey(const QString &key) const;
    QTreeWidgetItem *selectedNode() const;
    // The text of the selected node; none when no node is selected.
    std::optional<QString> selectedNodeChoice() const;
    bool rootSelected() const;
    // What a click on the node does: selects it and reports the click on it and on the tree.
    void chooseNode(QTreeWidgetItem *node);

    // Position (from 1) of a node in the order the nodes were added; 0 for none.
    int nodePosition(QTreeWidgetItem *node) const;
    QTreeWidgetItem *nodeAt(int position) const;
    static QString nodeKey(const QTreeWidgetItem *node);
    static int nodeImage(const QTreeWidgetItem *node);
    // The texts of the root, every ancestor and the node, joined by "\".
    static QString nodeFullPath(const QTreeWidgetItem *node);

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
    QTreeWidgetItem *addNode(QTreeWidgetItem *parent, const QString &key, const QString &text,
                             int image, int selectedImage);

    bool m_leftPressed = false;
    QList<QTreeWidgetItem *> m_nodes; // in the order they were added
};
