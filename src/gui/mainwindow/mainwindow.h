#pragma once

#include "appcontext.h"
#include "mainwindow/formstate.h"
#include "mainwindow/mainlayout.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>

class FileCommands;
class FileListView;
class FolderTreeWidget;
class ImageBox;
class PanelDivider;
class PanelStatusBar;
class ProgressWindow;
class QAction;
class QFrame;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolBar;
class QTreeWidgetItem;

// The working window of a signed-in user: the folder tree on the left, the file list on the
// right, the toolbar along the top and the status bar along the bottom. Every control carries
// its name as objectName. Closing it ends the program (unloaded()).
//
// The tree and the list keep their own contents; the commands live in controller objects that
// installCommands() creates, each handed the controls it reads and writes, and the window
// connects its menus, buttons and toolbar to them.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(AppContext ctx, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The load: the hidden progress window, avatar, welcome picture, root node, folders and
    // level. Stops early when the database cannot be reached (the application tells the user).
    void load();

    AppContext &context() { return m_ctx; }
    const FormState &state() const { return m_state; }

    // Menu, pop-up and toolbar actions by object name: a1 a2 a3 dkd xkd sj em gy tq gx fx sc,
    // Button1 .. Button7.
    QAction *action(const QString &name) const;
    QMenu *popupMenu() const { return m_popupMenu; }

    // Controls.
    FolderTreeWidget *tree() const { return m_folderTree; }
    FileListView *list() const { return m_fileList; }
    QLineEdit *remarkBox() const { return m_remarkBox; }
    QLineEdit *searchBox() const { return m_searchBox; }
    QPushButton *command(int number) const; // Command1 .. Command4
    ImageBox *avatar() const { return m_avatar; }
    ImageBox *welcome() const { return m_welcome; }
    QToolBar *toolbar() const { return m_toolbar; }
    // StatusBar1: the level in panel 1, the open folder in panel 2.
    PanelStatusBar *statusPanels() const { return m_statusBar; }
    // The progress window of the transfers; exists from the load on.
    ProgressWindow *progressWindow() const;
    // The store, download and delete commands.
    FileCommands *fileCommands() const { return m_fileCommands; }
    // A store or download has its file on the way.
    bool transferring() const;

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
    QHash<QString, QAction *> m_actions; // by object name
    MainLayout m_layout;
    bool m_layoutReady = false;
    bool m_loaded = false;

    // Menus: 文件, 管理, 关于 on the menu bar, and the list's pop-up menu.
    QAction *m_storeAction = nullptr;         // a1 存储
    QAction *m_downloadAction = nullptr;      // a2 下载
    QAction *m_deleteAction = nullptr;        // a3 删除
    QAction *m_parentFolderAction = nullptr;  // dkd 设置父目录
    QAction *m_subFolderAction = nullptr;     // xkd 设置子目录
    QAction *m_updateAction = nullptr;        // sj 升级
    QAction *m_feedbackAction = nullptr;      // em 反映问题或提出建议
    QAction *m_aboutAction = nullptr;         // gy 关于
    QMenu *m_popupMenu = nullptr;             // yjcd
    QAction *m_extractAction = nullptr;       // tq 提取
    QAction *m_sharePubliclyAction = nullptr; // gx 共享
    QAction *m_shareWithUserAction = nullptr; // fx 分享
    QAction *m_popupDeleteAction = nullptr;   // sc 删除
    QAction *m_toolbarActions[7] = {};        // Button1 .. Button7

    QWidget *m_clientArea = nullptr;
    QFrame *m_coolBar = nullptr;
    QWidget *m_toolbarBand = nullptr;            // Picture2
    QToolBar *m_toolbar = nullptr;               // Toolbar1
    QWidget *m_leftPane = nullptr;               // Picture1
    QWidget *m_rightPane = nullptr;              // Picture3
    PanelDivider *m_paneDivider = nullptr;       // Picture5
    ImageBox *m_avatar = nullptr;                // Image3
    ImageBox *m_welcome = nullptr;               // Image2
    QLineEdit *m_remarkBox = nullptr;            // Text1
    QLineEdit *m_searchBox = nullptr;            // Text2
    QPushButton *m_deleteFolderButton = nullptr; // Command1 删目录
    QPushButton *m_searchButton = nullptr;       // Command2 搜
    QPushButton *m_parentFolderButton = nullptr; // Command3 父目录
    QPushButton *m_subFolderButton = nullptr;    // Command4 子目录
    FolderTreeWidget *m_folderTree = nullptr;    // TV
    FileListView *m_fileList = nullptr;          // LV
    PanelStatusBar *m_statusBar = nullptr;       // StatusBar1
    QPointer<ProgressWindow> m_progressWindow;
    FileCommands *m_fileCommands = nullptr;
    // The user chose to close while a file moved: the window closes once the transfer stops.
    bool m_closeWhenStopped = false;
};
