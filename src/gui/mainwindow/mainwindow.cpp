/*
 * Builds the signed-in user's main window, fills it from storage, and keeps its controls placed as
 * the client area resizes. The constructor calls buildMenus, buildControls and installCommands in
 * that order, because installCommands connects the actions and controls the first two create to
 * controller objects, which then share the window's FormState. load() runs once and reads the
 * avatar, the folder tree and the account level. A click on the tree lists that folder's files.
 * Each resize of the client area goes through eventFilter to relayout, which computes the layout
 * in twips and applyLayout converts it to pixels; closeEvent refuses to close while a file is
 * moving.
 */
#include "mainwindow/mainwindow.h"

#include "avatar/avatarcommand.h"
#include "boxtitles.h"
#include "fileops/filecommands.h"
#include "fileops/progresswindow.h"
#include "fileops/sharecommands.h"
#include "fileops/toolbarcommands.h"
#include "folders/foldertree.h"
#include "logging.h"
#include "mainwindow/artwork.h"
#include "mainwindow/avatarcommands.h"
#include "mainwindow/filelistview.h"
#include "mainwindow/foldercommands.h"
#include "mainwindow/foldertreewidget.h"
#include "mainwindow/imagebox.h"
#include "mainwindow/paneldivider.h"
#include "mainwindow/panelstatusbar.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QToolBar>
#include <QTreeWidgetItem>
#include <QUrl>

namespace {
// Every caller gets 9 point, whatever the family; the tree, the four folder buttons and the file
// list use it.
QFont songFont(const QString &family) {
    QFont f(family);
    f.setPointSize(9);
    return f;
}
} // namespace

MainWindow::MainWindow(AppContext ctx, QWidget *parent) : QMainWindow(parent), m_ctx(ctx) {
    setObjectName(QStringLiteral("Formwl"));
    setWindowTitle(QStringLiteral("Ostrelle"));
    QIcon icon;
    for (int side : {16, 32, 48, 64})
        icon.addPixmap(Artwork::render(QStringLiteral(":/images/ostrelle.svg"), QSize(side, side)));
    setWindowIcon(icon);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    // Menus come first so that the File, Manage and About entries sit on the menu bar before
    // anything else could add to it.
    buildMenus();
    buildControls();
    installCommands();

    // This design layout, built with default sizes, only sizes the window here; m_layoutReady
    // stays false, so the first relayout rebuilds it with the sizes the fonts actually need.
    m_layout = designLayout();
    // The width is the cool bar's, which spans the client area; the height adds the menu bar,
    // which lies outside the client area the twips describe.
    resize(twipsToPixelsX(m_layout.coolBar.width),
           twipsToPixelsY(DesignSizes().clientHeight) + menuBar()->sizeHint().height());
    // Maximizing comes after the resize, so the size above is what the window returns to when
    // restored.
    setWindowState(windowState() | Qt::WindowMaximized);
}

// Null until load() has run, and null again if the progress window has been deleted, because the
// member is a QPointer.
ProgressWindow *MainWindow::progressWindow() const {
    return m_progressWindow.data();
}

MainWindow::~MainWindow() {
    // load() creates the progress window without a parent, so the window must delete it; if
    // nothing was created or it is already gone, the QPointer yields null and the delete does
    // nothing.
    delete m_progressWindow.data();
}

QAction *MainWindow::makeAction(const QString &name, const QString &text) {
    auto *a = new QAction(text, this);
    a->setObjectName(name);
    // The object name is the key; a second action with the same name would replace the first in
    // the lookup, and every name used here is distinct.
    m_actions.insert(name, a);
    return a;
}

QAction *MainWindow::action(const QString &name) const {
    // An unknown name gives nullptr, the QHash default for a pointer value.
    return m_actions.value(name);
}

void MainWindow::buildMenus() {
    QMenu *file = menuBar()->addMenu(QStringLiteral("文件"));
    file->setObjectName(QStringLiteral("mnuPopUp"));
    m_storeAction = makeAction(QStringLiteral("a1"), QStringLiteral("存储"));
    m_downloadAction = makeAction(QStringLiteral("a2"), QStringLiteral("下载"));
    m_deleteAction = makeAction(QStringLiteral("a3"), QStringLiteral("删除"));
    file->addActions({m_storeAction, m_downloadAction, m_deleteAction});

    QMenu *manage = menuBar()->addMenu(QStringLiteral("管理"));
    manage->setObjectName(QStringLiteral("gl"));
    m_parentFolderAction = makeAction(QStringLiteral("dkd"), QStringLiteral("设置父目录"));
    m_subFolderAction = makeAction(QStringLiteral("xkd"), QStringLiteral("设置子目录"));
    m_updateAction = makeAction(QStringLiteral("sj"), QStringLiteral("升级"));
    m_feedbackAction = makeAction(QStringLiteral("em"), QStringLiteral("反映问题或提出建议"));
    manage->addActions({m_parentFolderAction, m_subFolderAction, m_updateAction, m_feedbackAction});

    // 关于 is a command on the menu bar itself.
    m_aboutAction = makeAction(QStringLiteral("gy"), QStringLiteral("关于"));
    menuBar()->addAction(m_aboutAction);

    // The list's pop-up menu is a menu of its own that the menu bar does not show.
    m_popupMenu = new QMenu(QStringLiteral("右键菜单"), this);
    m_popupMenu->setObjectName(QStringLiteral("yjcd"));
    m_extractAction = makeAction(QStringLiteral("tq"), QStringLiteral("提取"));
    m_sharePubliclyAction = makeAction(QStringLiteral("gx"), QStringLiteral("共享"));
    m_shareWithUserAction = makeAction(QStringLiteral("fx"), QStringLiteral("分享"));
    m_popupDeleteAction = makeAction(QStringLiteral("sc"), QStringLiteral("删除"));
    m_popupMenu->addActions(
        {m_extractAction, m_sharePubliclyAction, m_shareWithUserAction, m_popupDeleteAction});

    connect(m_updateAction, &QAction::triggered, this, &MainWindow::requestUpdate);
    connect(m_feedbackAction, &QAction::triggered, this, &MainWindow::openSupportMail);
    connect(m_aboutAction, &QAction::triggered, this, &MainWindow::openHomePage);
}

void MainWindow::buildControls() {
    m_clientArea = new QWidget(this);
    m_clientArea->setObjectName(QStringLiteral("client"));
    m_clientArea->installEventFilter(this);
    setCentralWidget(m_clientArea);

    // Top strip: the cool bar's band holds Picture2, which holds the toolbar.
    m_coolBar = new QFrame(m_clientArea);
    m_coolBar->setObjectName(QStringLiteral("CoolBar1(0)"));
    m_coolBar->setFrameShape(QFrame::StyledPanel);
    m_coolBar->setFrameShadow(QFrame::Raised);
    m_toolbarBand = new QWidget(m_coolBar);
    m_toolbarBand->setObjectName(QStringLiteral("Picture2"));
    m_toolbar = new QToolBar(m_toolbarBand);
    m_toolbar->setObjectName(QStringLiteral("Toolbar1"));
    m_toolbar->setIconSize(QSize(40, 40));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    // No caption or key, only the picture; what a button does is told by its tooltip and to
    // a screen reader by its name.
    const QString buttonNames[7] = {
        QStringLiteral("存储文件"), QStringLiteral("下载文件"), QStringLiteral("搜索共享文件"),
        QStringLiteral("共享文件"), QStringLiteral("分享文件"), QStringLiteral("文件夹保险锁"),
        QStringLiteral("删除文件"),
    };
    const QString buttonTips[7] = {
        QStringLiteral("存储文件：把本机的文件存入选中的文件夹"),
        QStringLiteral("下载文件：把列表中选中的文件下载到本机"),
        QStringLiteral("搜索共享文件：按左边搜索框中的关键字搜索大家共享的文件"),
        QStringLiteral("共享文件：把列表中选中的文件共享给所有用户"),
        QStringLiteral("分享文件：把列表中选中的文件分享给一位用户"),
        QStringLiteral("文件夹保险锁：给本机的文件夹加锁或解锁"),
        QStringLiteral("删除文件：删除列表中选中的文件"),
    };
    // Buttons are numbered from 1 to match their object names and ToolbarCommands::click, while
    // both arrays are indexed from 0, hence i - 1.
    for (int i = 1; i <= 7; ++i) {
        const QString name = QStringLiteral("Button%1").arg(i);
        // The empty text leaves the icon as the button's only visible content.
        QAction *b = makeAction(name, QString());
        b->setIcon(Artwork::toolbarImage(i));
        b->setToolTip(buttonTips[i - 1]);
        m_toolbar->addAction(b);
        m_toolbarActions[i - 1] = b;
        // The toolbar creates the button widget only when the action is added, so this lookup has
        // to follow addAction.
        QWidget *button = m_toolbar->widgetForAction(b);
        button->setObjectName(name);
        button->setAccessibleName(buttonNames[i - 1]);
        button->setAccessibleDescription(buttonTips[i - 1]);
    }

    // Left pane.
    m_leftPane = new QWidget(m_clientArea);
    m_leftPane->setObjectName(QStringLiteral("Picture1"));
    m_avatar = new ImageBox(m_leftPane);
    m_avatar->setObjectName(QStringLiteral("Image3"));
    m_avatar->setPicture(Artwork::defaultAvatar());
    // Its tooltip is the user's level, set as the mouse moves over it.
    m_avatar->setAccessibleName(QStringLiteral("头像"));
    m_avatar->setAccessibleDescription(QStringLiteral("点击头像可以换一张图片作头像"));
    m_searchBox = new QLineEdit(m_leftPane);
    m_searchBox->setObjectName(QStringLiteral("Text2"));
    m_searchBox->setAccessibleName(QStringLiteral("搜索关键字"));
    m_searchBox->setToolTip(QStringLiteral("搜索关键字：输入后点击“搜”，搜索大家共享的文件"));
    {
        QPalette p = m_searchBox->palette();
        p.setColor(QPalette::Base, QColor(192, 192, 255));
        m_searchBox->setPalette(p);
    }
    m_searchBox->installEventFilter(this);
    m_folderTree = new FolderTreeWidget(m_leftPane);
    m_folderTree->setObjectName(QStringLiteral("TV"));
    m_folderTree->setFont(songFont(QStringLiteral("宋体")));
    m_folderTree->setIconSize(QSize(16, 16));
    const QString captions[4] = {QStringLiteral("删目录"), QStringLiteral("搜"),
                                 QStringLiteral("父目录"), QStringLiteral("子目录")};
    // Pointers to the members let the loop fill them; the order here fixes the numbers, so
    // Command1 is 删目录 and Command2 is 搜, as command() expects.
    QPushButton **buttons[4] = {&m_deleteFolderButton, &m_searchButton, &m_parentFolderButton,
                                &m_subFolderButton};
    for (int i = 0; i < 4; ++i) {
        QPushButton *button = new QPushButton(captions[i], m_leftPane);
        button->setObjectName(QStringLiteral("Command%1").arg(i + 1));
        button->setFont(songFont(QStringLiteral("宋体")));
        button->setAutoDefault(false);
        *buttons[i] = button;
    }
    m_searchButton->raise(); // the search button lies over the end of the search box
    m_remarkBox = new QLineEdit(m_leftPane);
    m_remarkBox->setObjectName(QStringLiteral("Text1"));
    m_remarkBox->setAccessibleName(QStringLiteral("备注"));
    m_remarkBox->setToolTip(QStringLiteral("备注：存储文件前在这里写下文件的说明，随文件一起保存"));
    // A node click only records the node's path; the list is loaded by the plain click handler,
    // onTreeClick.
    connect(m_folderTree, &FolderTreeWidget::nodeClicked, this, &MainWindow::onNodeClick);
    connect(m_folderTree, &FolderTreeWidget::clicked, this, &MainWindow::onTreeClick);

    m_paneDivider = new PanelDivider(m_clientArea);
    m_paneDivider->setObjectName(QStringLiteral("Picture5"));

    // Right pane: the list and the welcome picture, one over the other.
    m_rightPane = new QWidget(m_clientArea);
    m_rightPane->setObjectName(QStringLiteral("Picture3"));
    m_fileList = new FileListView(m_rightPane);
    m_fileList->setObjectName(QStringLiteral("LV"));
    m_fileList->setFont(songFont(QStringLiteral("新宋体")));
    // The filter sits on the viewport because the mouse events over the rows reach the viewport,
    // not the view.
    m_fileList->viewport()->installEventFilter(this);
    m_welcome = new ImageBox(m_rightPane);
    m_welcome->setObjectName(QStringLiteral("Image2"));
    m_welcome->setDrawing(Artwork::welcomeDrawing());
    m_fileList->setCover(m_welcome);

    m_statusBar = new PanelStatusBar(m_clientArea);
    m_statusBar->setObjectName(QStringLiteral("StatusBar1"));
    // A panel that does not stretch gets a fixed width of max(width, minimum); at 96 dpi, 5320
    // twips become 355 pixels.
    m_statusBar->addPanel(twipsToPixelsX(5320), twipsToPixelsX(2440));
    // The folder status is long; the second panel takes whatever width the window has.
    m_statusBar->addPanel(twipsToPixelsX(4320), twipsToPixelsX(1440), true);
}

// The commands of the window attach here, one controller object each, given the controls
// they use; the window connects its menus, buttons and toolbar to them.
void MainWindow::installCommands() {
    // One FileCommands instance serves the menus, the pop-up, the toolbar (through
    // ToolbarCommands), the folder commands and closeEvent, so it is kept in a member.
    m_fileCommands =
        new FileCommands(m_ctx, *this, *m_folderTree, *m_fileList, *m_remarkBox, m_state, this);
    connect(m_storeAction, &QAction::triggered, m_fileCommands,
            [this] { m_fileCommands->store(); });
    // 下载 on the File menu and 提取 on the pop-up both run the same download.
    for (QAction *download : {m_downloadAction, m_extractAction})
        connect(download, &QAction::triggered, m_fileCommands,
                [this] { m_fileCommands->download(); });
    connect(m_deleteAction, &QAction::triggered, m_fileCommands,
            [this] { m_fileCommands->remove(DeleteOperation::Variant::Menu); });
    connect(m_popupDeleteAction, &QAction::triggered, m_fileCommands,
            [this] { m_fileCommands->remove(DeleteOperation::Variant::PopUp); });
    // Once close has been chosen during a transfer, the end of any file command re-checks busy();
    // the close is queued so that it runs after the handlers of finished have returned.
    connect(m_fileCommands, &FileCommands::finished, this, [this] {
        if (m_closeWhenStopped && !m_fileCommands->busy())
            QMetaObject::invokeMethod(
                this, [this] { close(); }, Qt::QueuedConnection);
    });

    auto *folders = new MainWindowFolderCommands(m_ctx, *this, *m_folderTree, *m_remarkBox,
                                                 m_fileCommands, this);
    using Folder = FolderCommands::Command;
    // The generic lambda covers both QPushButton::clicked and QAction::triggered; each connection
    // captures its own command by value.
    auto onFolder = [folders](auto *sender, auto signal, Folder command) {
        connect(sender, signal, folders, [folders, command] { folders->run(command); });
    };
    onFolder(m_parentFolderButton, &QPushButton::clicked, Folder::Command3);
    onFolder(m_subFolderButton, &QPushButton::clicked, Folder::Command4);
    onFolder(m_deleteFolderButton, &QPushButton::clicked, Folder::Command1);
    onFolder(m_parentFolderAction, &QAction::triggered, Folder::Dkd);
    onFolder(m_subFolderAction, &QAction::triggered, Folder::Xkd);

    // Parented to the window, which keeps no pointer to it; its lifetime is the window's.
    new MainWindowAvatarCommands(m_ctx, *m_avatar, this);

    auto *shares = new ShareCommands(m_ctx, *m_folderTree, *m_fileList, *m_remarkBox, *m_searchBox,
                                     *m_statusBar, this);
    connect(m_searchButton, &QPushButton::clicked, shares,
            [shares] { shares->search(PublicSearch::Variant::Button); });
    connect(m_sharePubliclyAction, &QAction::triggered, shares, &ShareCommands::sharePublicly);
    connect(m_shareWithUserAction, &QAction::triggered, shares, &ShareCommands::shareWithUser);

    auto *toolbar = new ToolbarCommands(m_ctx.clock, m_fileCommands, shares, this);
    // Indexes run 1 to 7, the same numbering as the Button object names.
    for (int i = 1; i <= 7; ++i)
        connect(m_toolbarActions[i - 1], &QAction::triggered, toolbar,
                [toolbar, i] { toolbar->click(i); });
    // Signal to signal: the application, not this window, responds to button 6.
    connect(toolbar, &ToolbarCommands::folderLockRequested, this, &MainWindow::folderLockRequested);
}

bool MainWindow::transferring() const {
    // False before installCommands has created the file commands.
    return m_fileCommands && m_fileCommands->transferring();
}

// Numbers 1 to 4 match the Command object names given in buildControls; any other number returns
// nullptr.
QPushButton *MainWindow::command(int number) const {
    switch (number) {
    case 1:
        return m_deleteFolderButton;
    case 2:
        return m_searchButton;
    case 3:
        return m_parentFolderButton;
    case 4:
        return m_subFolderButton;
    default:
        return nullptr;
    }
}

// --- load and unload ---

void MainWindow::load() {
    if (m_loaded)
        return; // loaded once per run
    m_loaded = true;

    // The progress window is created and connected once per window; a cancel from it calls
    // cancelTransfer with its default argument, while closeEvent passes false.
    if (!m_progressWindow) {
        m_progressWindow = new ProgressWindow();
        connect(m_progressWindow, &ProgressWindow::cancelRequested, m_fileCommands,
                [this] { m_fileCommands->cancelTransfer(); });
        m_fileCommands->setProgressWindow(m_progressWindow);
    }
    // Zero at the start, so nothing is left over from an earlier state.
    m_progressWindow->progressBar()->setValue(0);

    // The avatar command never writes a file of the limit's size or more; a larger one is
    // not ours to decode.
    const QString avatarPath = AvatarCommand::localAvatarPath(m_ctx.config);
    QPixmap avatar;
    // The size check comes first, so an oversized file is never handed to the decoder; a missing
    // file reports size 0 and then fails to load, which keeps the default avatar.
    if (QFileInfo(avatarPath).size() < AvatarCommand::sizeLimit && avatar.load(avatarPath))
        m_avatar->setPicture(avatar);

    // The welcome picture shows until a tree click calls showList.
    m_welcome->show();
    m_fileList->hide();
    m_fileList->resetList();

    // The user's node is added before the storage check, so the tree has its root even when the
    // database cannot be reached.
    m_folderTree->addUserNode(m_ctx.session.user);

    if (!m_ctx.storage.open())
        return; // no connection: the application tells the user
    // The tree comes before the level; a failure reading either is logged and does not stop the
    // other.
    loadTree();
    loadLevel();
}

void MainWindow::loadTree() {
    // A tree that cannot be read shows the root alone.
    const Fetched<QList<FolderRecord>> rows = m_ctx.storage.folders().list(m_ctx.session.user);
    if (!rows.ok())
        qCWarning(lcFolders) << "folder tree not read:" << rows.result.reason;
    // Nodes directly under the root are added with their key stripped of FolderTree::keyPrefix;
    // deeper nodes keep their full key.
    for (const FolderNode &n : FolderTree::plan(rows.value)) {
        if (n.parentKey == FolderTree::rootKey)
            m_folderTree->AddRootNode(n.parentKey, n.key.mid(FolderTree::keyPrefix.size()), n.text);
        else
            m_folderTree->AddChildNode(n.parentKey, n.key, n.text);
    }
    // Without a root node, for instance when none was added, nothing is expanded.
    if (QTreeWidgetItem *root = m_folderTree->rootNode())
        root->setExpanded(true);
}

void MainWindow::loadLevel() {
    const Fetched<std::optional<QString>> number =
        m_ctx.storage.accounts().level(m_ctx.session.account());
    if (!number.ok())
        qCWarning(lcAccounts) << "account level not read:" << number.result.reason;
    // A failed read or an account with no level leaves panel 1 and the session's level text as
    // they were.
    if (!number.ok() || !number.value)
        return;
    // A stored level of "3" becomes "3级", shown in panel 1 and kept in the session.
    const QString level = *number.value + QStringLiteral("级");
    m_statusBar->setPanelText(1, level);
    m_ctx.session.levelText = level;
}

void MainWindow::closeEvent(QCloseEvent *event) {
    // While a file moves the close is always ignored; it happens later, from the handler of
    // FileCommands::finished in installCommands.
    if (transferring()) {
        event->ignore();
        if (m_closeWhenStopped)
            return; // already stopping
        if (!m_ctx.prompter.ask(QStringLiteral("文件正在传送。要取消传送并关闭程序吗？"),
                                ostrelleTitle(), Prompter::Icon::Warning))
            return;
        // The transfer takes away what it sent before the window goes.
        m_closeWhenStopped = true;
        m_fileCommands->cancelTransfer(false);
        return;
    }
    // The progress window has no parent, so it is hidden here before the application is told to
    // end.
    if (m_progressWindow)
        m_progressWindow->hide();
    event->accept();
    Q_EMIT unloaded();
}

// --- the tree ---

void MainWindow::onNodeClick(QTreeWidgetItem *node) {
    // The path is kept in FormState, which the command objects given m_state read.
    m_state.nodePath = FolderTreeWidget::nodeFullPath(node);
}

void MainWindow::onTreeClick() {
    QTreeWidgetItem *node = m_folderTree->selectedNode();
    // The list replaces the welcome picture even when no node is selected or the database is
    // closed.
    m_fileList->showList();
    // With no selected node, curFolder keeps the folder from the previous click.
    if (node)
        m_state.curFolder = node->text(0);
    if (!m_ctx.storage.open())
        return; // no connection: the application tells the user

    // Containment: a folder lists the files filed in it and below it.
    const Fetched<QList<FileRow>> files =
        m_ctx.storage.files().folderFiles(m_ctx.session.user, m_state.curFolder);
    if (!files.ok()) {
        qCWarning(lcFiles) << "file list not read:" << files.result.reason;
        m_fileList->resetList(); // the user is told nothing; the list shows no files
        return;
    }
    // listrec returns the number of files it listed, which panel 2 reports.
    const int count = m_fileList->listrec(files.value);
    if (node)
        m_statusBar->setPanelText(2, QStringLiteral("当前系统打开的为'") + node->text(0) +
                                         QStringLiteral("'目录当前目录中有") +
                                         QString::number(count) + QStringLiteral("个文件"));
}

// --- events ---

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    // Every size change of the client area places all the controls again; the window's own resize
    // reaches here through the central widget.
    if (watched == m_clientArea && event->type() == QEvent::Resize) {
        relayout();
    } else if (m_fileList && watched == m_fileList->viewport() &&
               event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::RightButton)
            m_popupMenu->popup(me->globalPosition().toPoint());
    } else if (m_searchBox && watched == m_searchBox &&
               event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        // The box clears only when the release falls inside it; a press dragged out of the box
        // leaves the text.
        if (me->button() == Qt::LeftButton &&
            m_searchBox->rect().contains(me->position().toPoint()))
            m_searchBox->clear();
    }
    // Every event is passed on, so no event is consumed here.
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::openSupportMail() {
    // The configured address is appended to the mailto: scheme as it stands.
    QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + m_ctx.config.supportMail));
}

void MainWindow::openHomePage() {
    if (!m_ctx.config.hasHomePage()) {
        m_ctx.prompter.tell(noHomePageText(), ostrelleTitle(), Prompter::Icon::Information);
        return;
    }
    QDesktopServices::openUrl(QUrl(m_ctx.config.homePage));
}

void MainWindow::requestUpdate() {
    if (!m_ctx.config.hasUpdateSite()) {
        m_ctx.prompter.tell(noUpdateSiteText(), QStringLiteral("在线升级"),
                            Prompter::Icon::Information);
        return;
    }
    Q_EMIT updateRequested();
}

QString MainWindow::noHomePageText() {
    return QStringLiteral("没有配置网站地址，无法打开主页。");
}

QString MainWindow::noUpdateSiteText() {
    return QStringLiteral("没有配置升级服务器，无法在线升级。");
}

// --- layout ---

int MainWindow::twipsToPixelsX(float twips) const {
    // 1440 twips make one logical inch; at 96 dpi, 625 twips give 41.67 and round to 42 pixels.
    return qRound(twips * logicalDpiX() / 1440.0f);
}
int MainWindow::twipsToPixelsY(float twips) const {
    return qRound(twips * logicalDpiY() / 1440.0f);
}
float MainWindow::pixelsToTwipsX(int pixels) const {
    // No rounding here, so converting back returns fractional twips: 42 pixels at 96 dpi give 630.
    return pixels * 1440.0f / logicalDpiX();
}
float MainWindow::pixelsToTwipsY(int pixels) const {
    return pixels * 1440.0f / logicalDpiY();
}

DesignSizes MainWindow::currentSizes() const {
    DesignSizes s;
    // The design heights suit the reference fonts; a control whose font needs more gets it.
    auto atLeast = [this](float design, const QWidget *w) {
        // A sizeHint of 24 pixels at 96 dpi is 360 twips, so a search box designed for 310 gets
        // 360.
        return std::max(design, pixelsToTwipsY(w->sizeHint().height()));
    };
    s.searchHeight = atLeast(s.searchHeight, m_searchBox);
    s.nameHeight = atLeast(s.nameHeight, m_remarkBox);
    s.buttonHeight = atLeast(s.buttonHeight, m_parentFolderButton);
    s.statusBarHeight = atLeast(s.statusBarHeight, m_statusBar);
    s.coolBarHeight = atLeast(s.coolBarHeight, m_toolbar);
    return s;
}

void MainWindow::relayout() {
    const DesignSizes sizes = currentSizes();
    // Only the first relayout starts from the design layout; later ones feed back the previous
    // result, because layoutMainWindow keeps a size it would otherwise make negative.
    if (!m_layoutReady) {
        m_layout = designLayout(sizes);
        m_layoutReady = true;
    }
    // The client area is measured in pixels and converted to twips, the unit the layout rules work
    // in.
    m_layout = layoutMainWindow(pixelsToTwipsX(m_clientArea->width()),
                                pixelsToTwipsY(m_clientArea->height()), m_layout, sizes);
    applyLayout();
}

void MainWindow::applyLayout() {
    // Edges are rounded, not sizes, so that neighbours meet without gaps.
    auto px = [this](const TwipRect &r) {
        const int x0 = twipsToPixelsX(r.left);
        const int y0 = twipsToPixelsY(r.top);
        // With left at 10.4 pixels and width 10.4, the edges round to 10 and 21, giving width 11;
        // rounding the width alone would give 10 and leave a one-pixel gap before a neighbour that
        // starts at 21.
        return QRect(x0, y0, twipsToPixelsX(r.right()) - x0, twipsToPixelsY(r.bottom()) - y0);
    };
    const MainLayout &l = m_layout;
    // Child rectangles are relative to their pane, as MainLayout holds them, so each goes to its
    // own parent.
    m_coolBar->setGeometry(px(l.coolBar));
    m_toolbarBand->setGeometry(px(l.picture2));
    m_toolbar->setGeometry(px(l.toolbar1));
    m_leftPane->setGeometry(px(l.picture1));
    m_rightPane->setGeometry(px(l.picture3));
    m_paneDivider->setGeometry(px(l.picture5));
    m_fileList->setGeometry(px(l.lv));
    m_welcome->setGeometry(px(l.image2));
    m_searchBox->setGeometry(px(l.text2));
    m_searchButton->setGeometry(px(l.command2));
    m_avatar->setGeometry(px(l.image3));
    m_folderTree->setGeometry(px(l.tv));
    m_parentFolderButton->setGeometry(px(l.command3));
    m_subFolderButton->setGeometry(px(l.command4));
    m_deleteFolderButton->setGeometry(px(l.command1));
    m_remarkBox->setGeometry(px(l.text1));
    m_statusBar->setGeometry(px(l.statusBar));
}
