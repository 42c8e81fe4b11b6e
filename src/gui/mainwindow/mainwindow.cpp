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
#include <QTreeView>
#include <QTreeWidgetItem>
#include <QUrl>

namespace {
constexpr int KeyRole = Qt::UserRole + 1;
constexpr int ImageRole = Qt::UserRole + 2;
constexpr int SelectedImageRole = Qt::UserRole + 3;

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

    buildMenus();
    buildControls();
    installCommands();

    m_layout = designLayout();
    resize(twipsToPixelsX(m_layout.coolBar.width),
           twipsToPixelsY(DesignSizes().clientHeight) + menuBar()->sizeHint().height());
    setWindowState(windowState() | Qt::WindowMaximized);
}

ProgressWindow *MainWindow::progressWindow() const {
    return m_progressWindow.data();
}

MainWindow::~MainWindow() {
    delete m_progressWindow.data();
}

QAction *MainWindow::makeAction(const QString &name, const QString &text) {
    auto *a = new QAction(text, this);
    a->setObjectName(name);
    m_actions.insert(name, a);
    return a;
}

QAction *MainWindow::action(const QString &name) const {
    return m_actions.value(name);
}

void MainWindow::buildMenus() {
    QMenu *file = menuBar()->addMenu(QStringLiteral("文件"));
    file->setObjectName(QStringLiteral("mnuPopUp"));
    file->addAction(makeAction(QStringLiteral("a1"), QStringLiteral("存储")));
    file->addAction(makeAction(QStringLiteral("a2"), QStringLiteral("下载")));
    file->addAction(makeAction(QStringLiteral("a3"), QStringLiteral("删除")));

    QMenu *manage = menuBar()->addMenu(QStringLiteral("管理"));
    manage->setObjectName(QStringLiteral("gl"));
    manage->addAction(makeAction(QStringLiteral("dkd"), QStringLiteral("设置父目录")));
    manage->addAction(makeAction(QStringLiteral("xkd"), QStringLiteral("设置子目录")));
    manage->addAction(makeAction(QStringLiteral("sj"), QStringLiteral("升级")));
    manage->addAction(makeAction(QStringLiteral("em"), QStringLiteral("反映问题或提出建议")));

    // 关于 is a command on the menu bar itself.
    menuBar()->addAction(makeAction(QStringLiteral("gy"), QStringLiteral("关于")));

    // The list's pop-up menu is a menu of its own that the menu bar does not show.
    m_yjcd = new QMenu(QStringLiteral("右键菜单"), this);
    m_yjcd->setObjectName(QStringLiteral("yjcd"));
    m_yjcd->addAction(makeAction(QStringLiteral("tq"), QStringLiteral("提取")));
    m_yjcd->addAction(makeAction(QStringLiteral("gx"), QStringLiteral("共享")));
    m_yjcd->addAction(makeAction(QStringLiteral("fx"), QStringLiteral("分享")));
    m_yjcd->addAction(makeAction(QStringLiteral("sc"), QStringLiteral("删除")));

    connect(action(QStringLiteral("sj")), &QAction::triggered, this, &MainWindow::requestUpdate);
    connect(action(QStringLiteral("em")), &QAction::triggered, this, &MainWindow::openSupportMail);
    connect(action(QStringLiteral("gy")), &QAction::triggered, this, &MainWindow::openHomePage);
}

void MainWindow::buildControls() {
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    m_client->installEventFilter(this);
    setCentralWidget(m_client);

    // Top strip: the cool bar's band holds Picture2, which holds the toolbar.
    m_coolBar = new QFrame(m_client);
    m_coolBar->setObjectName(QStringLiteral("CoolBar1(0)"));
    m_coolBar->setFrameShape(QFrame::StyledPanel);
    m_coolBar->setFrameShadow(QFrame::Raised);
    m_picture2 = new QWidget(m_coolBar);
    m_picture2->setObjectName(QStringLiteral("Picture2"));
    m_toolbar1 = new QToolBar(m_picture2);
    m_toolbar1->setObjectName(QStringLiteral("Toolbar1"));
    m_toolbar1->setIconSize(QSize(40, 40));
    m_toolbar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolbar1->setMovable(false);
    m_toolbar1->setFloatable(false);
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
    for (int i = 1; i <= 7; ++i) {
        const QString name = QStringLiteral("Button%1").arg(i);
        QAction *b = makeAction(name, QString());
        b->setIcon(Artwork::toolbarImage(i));
        b->setToolTip(buttonTips[i - 1]);
        m_toolbar1->addAction(b);
        QWidget *button = m_toolbar1->widgetForAction(b);
        button->setObjectName(name);
        button->setAccessibleName(buttonNames[i - 1]);
        button->setAccessibleDescription(buttonTips[i - 1]);
    }

    // Left pane.
    m_picture1 = new QWidget(m_client);
    m_picture1->setObjectName(QStringLiteral("Picture1"));
    m_image3 = new ImageBox(m_picture1);
    m_image3->setObjectName(QStringLiteral("Image3"));
    m_image3->setPicture(Artwork::defaultAvatar());
    // Its tooltip is the user's level, set as the mouse moves over it.
    m_image3->setAccessibleName(QStringLiteral("头像"));
    m_image3->setAccessibleDescription(QStringLiteral("点击头像可以换一张图片作头像"));
    m_text2 = new QLineEdit(m_picture1);
    m_text2->setObjectName(QStringLiteral("Text2"));
    m_text2->setAccessibleName(QStringLiteral("搜索关键字"));
    m_text2->setToolTip(QStringLiteral("搜索关键字：输入后点击“搜”，搜索大家共享的文件"));
    {
        QPalette p = m_text2->palette();
        p.setColor(QPalette::Base, QColor(192, 192, 255));
        m_text2->setPalette(p);
    }
    m_text2->installEventFilter(this);
    m_tv = new FolderTreeWidget(m_picture1);
    m_tv->setObjectName(QStringLiteral("TV"));
    m_tv->setFont(songFont(QStringLiteral("宋体")));
    m_tv->setIconSize(QSize(16, 16));
    const QString captions[4] = {QStringLiteral("删目录"), QStringLiteral("搜"),
                                 QStringLiteral("父目录"), QStringLiteral("子目录")};
    for (int i = 0; i < 4; ++i) {
        m_command[i] = new QPushButton(captions[i], m_picture1);
        m_command[i]->setObjectName(QStringLiteral("Command%1").arg(i + 1));
        m_command[i]->setFont(songFont(QStringLiteral("宋体")));
        m_command[i]->setAutoDefault(false);
    }
    m_command[1]->raise(); // the search button lies over the end of the search box
    m_text1 = new QLineEdit(m_picture1);
    m_text1->setObjectName(QStringLiteral("Text1"));
    m_text1->setAccessibleName(QStringLiteral("备注"));
    m_text1->setToolTip(QStringLiteral("备注：存储文件前在这里写下文件的说明，随文件一起保存"));
    connect(m_tv, &FolderTreeWidget::nodeClicked, this, &MainWindow::onNodeClick);
    connect(m_tv, &FolderTreeWidget::clicked, this, &MainWindow::onTreeClick);

    m_picture5 = new PanelDivider(m_client);
    m_picture5->setObjectName(QStringLiteral("Picture5"));

    // Right pane: the list and the welcome picture, one over the other.
    m_picture3 = new QWidget(m_client);
    m_picture3->setObjectName(QStringLiteral("Picture3"));
    m_listModel = new FileListModel(this);
    m_lv = new QTreeView(m_picture3);
    m_lv->setObjectName(QStringLiteral("LV"));
    m_lv->setFont(songFont(QStringLiteral("新宋体")));
    m_lv->setModel(m_listModel);
    m_lv->setRootIsDecorated(false);
    m_lv->setItemsExpandable(false);
    m_lv->setUniformRowHeights(true);
    m_lv->setAllColumnsShowFocus(true);
    m_lv->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_lv->setSelectionMode(QAbstractItemView::SingleSelection);
    m_lv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_lv->setContextMenuPolicy(Qt::NoContextMenu);
    m_lv->header()->setStretchLastSection(false);
    m_lv->header()->setSectionsMovable(false);
    m_lv->header()->setSectionResizeMode(QHeaderView::Interactive);
    m_lv->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    {
        // The selection stays visible when the list loses the focus to a menu or a button.
        QPalette p = m_lv->palette();
        p.setColor(QPalette::Inactive, QPalette::Highlight,
                   p.color(QPalette::Active, QPalette::Highlight));
        p.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   p.color(QPalette::Active, QPalette::HighlightedText));
        m_lv->setPalette(p);
    }
    m_lv->viewport()->installEventFilter(this);
    m_image2 = new ImageBox(m_picture3);
    m_image2->setObjectName(QStringLiteral("Image2"));
    m_image2->setDrawing(Artwork::welcomeDrawing());

    m_statusBar1 = new PanelStatusBar(m_client);
    m_statusBar1->setObjectName(QStringLiteral("StatusBar1"));
    m_statusBar1->addPanel(twipsToPixelsX(5320), twipsToPixelsX(2440));
    // The folder status is long; the second panel takes whatever width the window has.
    m_statusBar1->addPanel(twipsToPixelsX(4320), twipsToPixelsX(1440), true);
}

// The commands of the window attach here, one controller object each.
void MainWindow::installCommands() {
    new MainWindowFolderCommands(this);
    new MainWindowAvatarCommands(this);
    m_files = new FileCommands(*this);
    new ToolbarCommands(this, m_files, new ShareCommands(this));
    connect(m_files, &FileCommands::finished, this, [this] {
        if (m_closeWhenStopped && !m_files->busy())
            QMetaObject::invokeMethod(
                this, [this] { close(); }, Qt::QueuedConnection);
    });
}

bool MainWindow::transferring() const {
    return m_files && m_files->transferring();
}

QPushButton *MainWindow::command(int number) const {
    return number >= 1 && number <= 4 ? m_command[number - 1] : nullptr;
}

void MainWindow::setPanelText(int panel, const QString &text) {
    m_statusBar1->setPanelText(panel, text);
}

QString MainWindow::panelText(int panel) const {
    return m_statusBar1->panelText(panel);
}

// --- load and unload ---

void MainWindow::load() {
    if (m_loaded)
        return; // loaded once per run
    m_loaded = true;

    if (!m_progressWindow) {
        m_progressWindow = new ProgressWindow();
        connect(m_progressWindow, &ProgressWindow::cancelRequested, m_files,
                [this] { m_files->cancelTransfer(); });
    }
    m_progressWindow->progressBar()->setValue(0);

    // The avatar command never writes a file of the limit's size or more; a larger one is
    // not ours to decode.
    const QString avatarPath = AvatarCommand::localAvatarPath(m_ctx.config);
    QPixmap avatar;
    if (QFileInfo(avatarPath).size() < AvatarCommand::sizeLimit && avatar.load(avatarPath))
        m_image3->setPicture(avatar);

    m_image2->show();
    m_lv->hide();
    resetList();

    addNode(nullptr, FolderTree::rootKey, m_ctx.session.user, FolderTree::User, FolderTree::User);

    if (!m_ctx.storage.open())
        return; // no connection: the application tells the user
    loadTree();
    loadLevel();
}

void MainWindow::loadTree() {
    // A tree that cannot be read shows the root alone.
    const Fetched<QList<FolderRecord>> rows = m_ctx.storage.folders().list(m_ctx.session.user);
    if (!rows.ok())
        qCWarning(lcFolders) << "folder tree not read:" << rows.result.reason;
    for (const FolderNode &n : FolderTree::plan(rows.value)) {
        if (n.parentKey == FolderTree::rootKey)
            AddRootNode(n.parentKey, n.key.mid(FolderTree::keyPrefix.size()), n.text);
        else
            AddChildNode(n.parentKey, n.key, n.text);
    }
    if (QTreeWidgetItem *root = rootNode())
        root->setExpanded(true);
}

void MainWindow::loadLevel() {
    const Fetched<std::optional<QString>> number =
        m_ctx.storage.accounts().level(m_ctx.session.account());
    if (!number.ok())
        qCWarning(lcAccounts) << "account level not read:" << number.result.reason;
    if (!number.ok() || !number.value)
        return;
    const QString level = *number.value + QStringLiteral("级");
    setPanelText(1, level);
    m_ctx.session.levelText = level;
}

void MainWindow::closeEvent(QCloseEvent *event) {
    if (transferring()) {
        event->ignore();
        if (m_closeWhenStopped)
            return; // already stopping
        if (!m_ctx.prompter.ask(QStringLiteral("文件正在传送。要取消传送并关闭程序吗？"),
                                ostrelleTitle(), Prompter::Icon::Warning))
            return;
        // The transfer takes away what it sent before the window goes.
        m_closeWhenStopped = true;
        m_files->cancelTransfer(false);
        return;
    }
    if (m_progressWindow)
        m_progressWindow->hide();
    event->accept();
    Q_EMIT unloaded();
}

// --- the tree ---

QTreeWidgetItem *MainWindow::addNode(QTreeWidgetItem *parent, const QString &key,
                                     const QString &text, int image, int selectedImage) {
    auto *node = new QTreeWidgetItem(QStringList{text});
    node->setData(0, KeyRole, key);
    node->setData(0, ImageRole, image);
    node->setData(0, SelectedImageRole, selectedImage);
    node->setIcon(0, Artwork::nodeIcon(image, selectedImage));
    if (parent)
        parent->addChild(node);
    else
        m_tv->addTopLevelItem(node);
    m_nodes.append(node);
    return node;
}

QTreeWidgetItem *MainWindow::AddRootNode(const QString &rootKey, const QString &strKey,
                                         const QString &strName) {
    QTreeWidgetItem *parent = nodeByKey(rootKey);
    const QString key = FolderTree::keyPrefix + strKey;
    if (!parent || nodeByKey(key))
        return nullptr;
    return addNode(parent, key, strName, FolderTree::TopFolder, FolderTree::OpenFolder);
}

QTreeWidgetItem *MainWindow::AddChildNode(const QString &child, const QString &childKey,
                                          const QString &strName) {
    QTreeWidgetItem *parent = nodeByKey(child);
    if (!parent || nodeByKey(childKey))
        return nullptr;
    return addNode(parent, childKey, strName, FolderTree::SubFolder, FolderTree::OpenFolder);
}

QTreeWidgetItem *MainWindow::addNewFolderNode(QTreeWidgetItem *parent, const QString &text) {
    return addNode(parent, QString(), text, FolderTree::NewFolder, 0);
}

QTreeWidgetItem *MainWindow::rootNode() const {
    return nodeByKey(FolderTree::rootKey);
}

QTreeWidgetItem *MainWindow::nodeByKey(const QString &key) const {
    if (key.isEmpty())
        return nullptr;
    for (QTreeWidgetItem *n : m_nodes)
        if (nodeKey(n) == key)
            return n;
    return nullptr;
}

QTreeWidgetItem *MainWindow::selectedNode() const {
    const QList<QTreeWidgetItem *> sel = m_tv->selectedItems();
    return sel.isEmpty() ? nullptr : sel.first();
}

QString MainWindow::selectedNodeText() const {
    const QTreeWidgetItem *n = selectedNode();
    return n ? n->text(0) : QString();
}

std::optional<QString> MainWindow::selectedNodeChoice() const {
    if (const QTreeWidgetItem *n = selectedNode())
        return n->text(0);
    return std::nullopt;
}

bool MainWindow::rootSelected() const {
    const QTreeWidgetItem *n = selectedNode();
    return n && n == rootNode();
}

int MainWindow::nodePosition(QTreeWidgetItem *node) const {
    return node ? int(m_nodes.indexOf(node)) + 1 : 0;
}

QTreeWidgetItem *MainWindow::nodeAt(int position) const {
    return position >= 1 && position <= m_nodes.size() ? m_nodes.at(position - 1) : nullptr;
}

QString MainWindow::nodeKey(const QTreeWidgetItem *node) {
    return node ? node->data(0, KeyRole).toString() : QString();
}

int MainWindow::nodeImage(const QTreeWidgetItem *node) {
    return node ? node->data(0, ImageRole).toInt() : 0;
}

QString MainWindow::nodeFullPath(const QTreeWidgetItem *node) {
    QStringList parts;
    for (const QTreeWidgetItem *n = node; n; n = n->parent())
        parts.prepend(n->text(0));
    return parts.join(QLatin1Char('\\'));
}

void MainWindow::chooseNode(QTreeWidgetItem *node) {
    m_tv->setCurrentItem(node);
    onNodeClick(node);
    onTreeClick();
}

void MainWindow::onNodeClick(QTreeWidgetItem *node) {
    m_state.nodePath = nodeFullPath(node);
}

void MainWindow::onTreeClick() {
    QTreeWidgetItem *node = selectedNode();
    showList();
    if (node)
        m_state.curFolder = node->text(0);
    if (!m_ctx.storage.open())
        return; // no connection: the application tells the user

    // Containment: a folder lists the files filed in it and below it.
    const Fetched<QList<FileRow>> files =
        m_ctx.storage.files().folderFiles(m_ctx.session.user, m_state.curFolder);
    if (!files.ok()) {
        qCWarning(lcFiles) << "file list not read:" << files.result.reason;
        resetList(); // the user is told nothing; the list shows no files
        return;
    }
    const int count = listrec(files.value);
    if (node)
        setPanelText(2, QStringLiteral("当前系统打开的为'") + node->text(0) +
                            QStringLiteral("'目录当前目录中有") + QString::number(count) +
                            QStringLiteral("个文件"));
}

// --- the list ---

QList<ListColumn> MainWindow::standardColumns() {
    return {{QStringLiteral("文件"), 2500, Artwork::headerImage(1)},
            {QStringLiteral("大小"), 2500, Artwork::headerImage(2)},
            {QStringLiteral("存储时间"), 2500, Artwork::headerImage(3)},
            {QStringLiteral("备注"), 2500, Artwork::headerImage(4)}};
}

void MainWindow::resetList(const QList<ListColumn> &columns) {
    m_listModel->clear();
    if (!columns.isEmpty())
        m_listModel->setColumns(columns);
    QHeaderView *header = m_lv->header();
    header->setVisible(!columns.isEmpty());
    for (int i = 0; i < columns.size(); ++i)
        header->resizeSection(i, twipsToPixelsX(float(columns.at(i).widthTwips)));
}

int MainWindow::listrec(const QList<FileRow> &files) {
    resetList();
    if (files.isEmpty())
        return 0; // an empty folder shows no column headers either
    resetList(standardColumns());
    return appendListRows(files);
}

int MainWindow::appendListRows(const QList<FileRow> &files) {
    std::vector<FileListModel::Row> rows;
    rows.reserve(size_t(files.size()));
    for (const FileRow &f : files)
        rows.push_back({f.name, f.size, f.date, f.remark});
    const int added = int(rows.size());
    m_listModel->appendRows(std::move(rows));
    return added;
}

int MainWindow::addListRow(const QStringList &cells) {
    return m_listModel->appendRow(cells);
}

void MainWindow::showList() {
    m_lv->show();
    m_image2->hide();
}

bool MainWindow::listShown() const {
    return !m_lv->isHidden();
}

int MainWindow::selectedRow() const {
    const QModelIndexList rows = m_lv->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

QString MainWindow::selectedItemText() const {
    return m_listModel->text(selectedRow(), 0);
}

QString MainWindow::selectedFile() const {
    return selectedRow() >= 0 ? selectedItemText() : QString();
}

// --- events ---

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_client && event->type() == QEvent::Resize) {
        relayout();
    } else if (m_lv && watched == m_lv->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::RightButton)
            m_yjcd->popup(me->globalPosition().toPoint());
    } else if (m_text2 && watched == m_text2 && event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::LeftButton && m_text2->rect().contains(me->position().toPoint()))
            m_text2->clear();
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::openSupportMail() {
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
    return qRound(twips * logicalDpiX() / 1440.0f);
}
int MainWindow::twipsToPixelsY(float twips) const {
    return qRound(twips * logicalDpiY() / 1440.0f);
}
float MainWindow::pixelsToTwipsX(int pixels) const {
    return pixels * 1440.0f / logicalDpiX();
}
float MainWindow::pixelsToTwipsY(int pixels) const {
    return pixels * 1440.0f / logicalDpiY();
}

DesignSizes MainWindow::currentSizes() const {
    DesignSizes s;
    // The design heights suit the reference fonts; a control whose font needs more gets it.
    auto atLeast = [this](float design, const QWidget *w) {
        return std::max(design, pixelsToTwipsY(w->sizeHint().height()));
    };
    s.searchHeight = atLeast(s.searchHeight, m_text2);
    s.nameHeight = atLeast(s.nameHeight, m_text1);
    s.buttonHeight = atLeast(s.buttonHeight, m_command[2]);
    s.statusBarHeight = atLeast(s.statusBarHeight, m_statusBar1);
    s.coolBarHeight = atLeast(s.coolBarHeight, m_toolbar1);
    return s;
}

void MainWindow::relayout() {
    const DesignSizes sizes = currentSizes();
    if (!m_layoutReady) {
        m_layout = designLayout(sizes);
        m_layoutReady = true;
    }
    m_layout = layoutMainWindow(pixelsToTwipsX(m_client->width()),
                                pixelsToTwipsY(m_client->height()), m_layout, sizes);
    applyLayout();
}

void MainWindow::applyLayout() {
    // Edges are rounded, not sizes, so that neighbours meet without gaps.
    auto px = [this](const TwipRect &r) {
        const int x0 = twipsToPixelsX(r.left);
        const int y0 = twipsToPixelsY(r.top);
        return QRect(x0, y0, twipsToPixelsX(r.right()) - x0, twipsToPixelsY(r.bottom()) - y0);
    };
    const MainLayout &l = m_layout;
    m_coolBar->setGeometry(px(l.coolBar));
    m_picture2->setGeometry(px(l.picture2));
    m_toolbar1->setGeometry(px(l.toolbar1));
    m_picture1->setGeometry(px(l.picture1));
    m_picture3->setGeometry(px(l.picture3));
    m_picture5->setGeometry(px(l.picture5));
    m_lv->setGeometry(px(l.lv));
    m_image2->setGeometry(px(l.image2));
    m_text2->setGeometry(px(l.text2));
    m_command[1]->setGeometry(px(l.command2));
    m_image3->setGeometry(px(l.image3));
    m_tv->setGeometry(px(l.tv));
    m_command[2]->setGeometry(px(l.command3));
    m_command[3]->setGeometry(px(l.command4));
    m_command[0]->setGeometry(px(l.command1));
    m_text1->setGeometry(px(l.text1));
    m_statusBar1->setGeometry(px(l.statusBar));
}
