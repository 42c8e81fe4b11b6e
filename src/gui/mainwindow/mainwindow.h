#pragma once

#include "appcontext.h"
#include "catalogue/filecatalogue.h"
#include "mainwindow/filelistmodel.h"
#include "mainwindow/formstate.h"
#include "mainwindow/mainlayout.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPointer>

#include <optional>

class FileCommands;
class FolderTreeWidget;
class ProgressWindow;
class ImageBox;
class PanelDivider;
class PanelStatusBar;
class QAction;
class QFrame;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolBar;
class QTreeView;
class QTreeWidgetItem;

// The working window of a signed-in user: the folder tree on the left, the file list on the
// right, the toolbar along the top and the status bar along the bottom. Every control carries
// its name as objectName. Closing it ends the program (unloaded()).
//
// Commands of the window live in controller objects of their own that the constructor creates
// in installCommands(); each takes the window and connects to its actions and controls.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(AppContext ctx, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The load: the hidden progress window, avatar, welcome picture, root node, folders and
    // level. Stops early when the database cannot be reached (the application tells the user).
    void load();

    AppContext &context() { return m_ctx; }
    FormState &state() { return m_state; }
    const FormState &state() const { return m_state; }

    // Menu, pop-up and toolbar actions by object name: a1 a2 a3 dkd xkd sj em gy tq gx fx sc,
    // Button1 .. Button7.
    QAction *action(const QString &name) const;
    QMenu *popupMenu() const { return m_yjcd; }

    // Controls.
    FolderTreeWidget *tree() const { return m_tv; }
    QTreeView *list() const { return m_lv; }
    FileListModel *listModel() const { return m_listModel; }
    QLineEdit *text1() const { return m_text1; }
    QLineEdit *text2() const { return m_text2; }
    QPushButton *command(int number) const; // Command1 .. Command4
    ImageBox *avatar() const { return m_image3; }
    ImageBox *welcome() const { return m_image2; }
    QToolBar *toolbar() const { return m_toolbar1; }
    // The progress window of the transfers; exists from the load on.
    ProgressWindow *progressWindow() const;
    // The store, download and delete commands.
    FileCommands *fileCommands() const { return m_files; }
    // A store or download has its file on the way.
    bool transferring() const;

    // Status bar panels, numbered from 1.
    void setPanelText(int panel, const QString &text);
    QString panelText(int panel) const;

    // --- the tree ---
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
    // What a click on the node does: selects it, notes its path and lists its files.
    void chooseNode(QTreeWidgetItem *node);
    bool hasSelectedNode() const { return selectedNode() != nullptr; }
    QString selectedNodeText() const;
    // The text of the selected node; none when no node is selected.
    std::optional<QString> selectedNodeChoice() const;
    bool rootSelected() const;
    // Position (from 1) of a node in the order the nodes were added; 0 for none.
    int nodePosition(QTreeWidgetItem *node) const;
    QTreeWidgetItem *nodeAt(int position) const;
    static QString nodeKey(const QTreeWidgetItem *node);
    static int nodeImage(const QTreeWidgetItem *node);
    // The texts of the root, every ancestor and the node, joined by "\".
    static QString nodeFullPath(const QTreeWidgetItem *node);

    // --- the list ---
    // Fills the list with the files (name, size, date and remark) in the four standard
    // columns; no files leave the list without rows and without column headers. Gives the
    // number of rows added.
    int listrec(const QList<FileRow> &files);
    // The list's standard columns: 文件, 大小, 存储时间, 备注, 2500 twips, header pictures.
    static QList<ListColumn> standardColumns();
    // Removes every row and column header, then sets the columns (widths in twips).
    void resetList(const QList<ListColumn> &columns = {});
    // Adds a row for each file as listrec shows it; gives the number added.
    int appendListRows(const QList<FileRow> &files);
    // Adds one row; gives its index.
    int addListRow(const QStringList &cells);
    // Shows the list instead of the welcome picture.
    void showList();
    bool listShown() const;
    QString selectedItemText() const;
    int selectedRow() const;
    // The remote name of the selected file of the list; empty when no row is selected.
    QString selectedFile() const;

    // Pixels for twips on this window's screen (1440 twips to the logical inch).
    int twipsToPixelsX(float twips) const;
    int twipsToPixelsY(float twips) const;
    float pixelsToTwipsX(int pixels) const;
    float pixelsToTwipsY(int pixels) const;

    // Places the controls for the current client size.
    void relayout();

    // 关于 and 升级 where the deployment names no web site (the embedded default).
    static QString noHomePageText();
    static QString noUpdateSiteText();

Q_SIGNALS:
    // sj: the application shows its one update window.
    void updateRequested();
    // Toolbar button 6: the application shows the folder lock window.
    void folderLockRequested();
    // The window was closed: the application closes every other window and ends.
    void unloaded();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMenus();
    void buildControls();
    void installCommands();
    QAction *makeAction(const QString &name, const QString &text);
    QTreeWidgetItem *addNode(QTreeWidgetItem *parent, const QString &key, const QString &text,
                             int image, int selectedImage);
    void loadTree();
    void loadLevel();
    void onNodeClick(QTreeWidgetItem *node);
    void onTreeClick();
    void openSupportMail();
    void openHomePage();
    // 升级: the update window, when there is a site to update from.
    void requestUpdate();
    DesignSizes currentSizes() const;
    void applyLayout();

    AppContext m_ctx;
    FormState m_state;
    QHash<QString, QAction *> m_actions;
    QList<QTreeWidgetItem *> m_nodes; // in the order they were added
    MainLayout m_layout;
    bool m_layoutReady = false;
    bool m_loaded = false;

    QMenu *m_yjcd = nullptr;
    QWidget *m_client = nullptr;
    QFrame *m_coolBar = nullptr;
    QWidget *m_picture2 = nullptr;
    QToolBar *m_toolbar1 = nullptr;
    QWidget *m_picture1 = nullptr;
    QWidget *m_picture3 = nullptr;
    PanelDivider *m_picture5 = nullptr;
    ImageBox *m_image3 = nullptr;
    ImageBox *m_image2 = nullptr;
    QLineEdit *m_text1 = nullptr;
    QLineEdit *m_text2 = nullptr;
    QPushButton *m_command[4] = {nullptr, nullptr, nullptr, nullptr};
    FolderTreeWidget *m_tv = nullptr;
    QTreeView *m_lv = nullptr;
    FileListModel *m_listModel = nullptr;
    PanelStatusBar *m_statusBar1 = nullptr;
    QPointer<ProgressWindow> m_progressWindow;
    FileCommands *m_files = nullptr;
    // The user chose to close while a file moved: the window closes once the transfer stops.
    bool m_closeWhenStopped = false;
};
