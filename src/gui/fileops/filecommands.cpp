#include "fileops/filecommands.h"

#include "boxtitles.h"
#include "fileops/progresswindow.h"
#include "fileops/remotenaming.h"
#include "mainwindow/filelistview.h"
#include "mainwindow/foldertreewidget.h"
#include "mainwindow/formstate.h"

#include <QAction>
#include <QDesktopServices>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <limits>

namespace {
// ProgressWindow's text changes a few times a second: more often is unreadable.
constexpr qint64 textEveryMs = 250;

bool carriesUrls(const QMimeData *data) {
    return data && data->hasUrls();
}

// Why the dropped things cannot be stored, or empty when every one is a local file.
QString dropProblem(const QList<QUrl> &urls) {
    for (const QUrl &url : urls) {
        const QFileInfo info(url.toLocalFile());
        if (url.isLocalFile() && info.isDir())
            return QStringLiteral("不能存储文件夹“") + info.fileName() +
                   QStringLiteral(
                       "”：文件只能一个一个地存储，请打开这个文件夹，把其中的文件拖进来。");
        if (!url.isLocalFile() || !info.isFile())
            return QStringLiteral("只能存储本机上的文件，“") +
                   url.toDisplayString(QUrl::PreferLocalFile) +
                   QStringLiteral("”不是本机上的文件。");
    }
    return QString();
}
} // namespace

FileCommands::FileCommands(AppContext ctx, QWidget &mainWindow, FolderTreeWidget &tree,
                           FileListView &list, QLineEdit &remarkBox, const FormState &state,
                           QObject *parent)
    : QObject(parent), m_ctx(ctx), m_mainWindow(mainWindow), m_tree(tree), m_list(list),
      m_remarkBox(remarkBox), m_state(state), m_store(ctx, *this), m_download(ctx, *this),
      m_delete(ctx), m_sweep(ctx.config, ctx.storage.transfers()) {
    setObjectName(QStringLiteral("fileCommands"));
    for (QAbstractItemView *view :
         {static_cast<QAbstractItemView *>(&m_list), static_cast<QAbstractItemView *>(&m_tree)}) {
        view->setAcceptDrops(true);
        view->viewport()->setAcceptDrops(true);
        view->viewport()->installEventFilter(this);
    }

    connect(&m_store, &StoreOperation::finished, this, &FileCommands::finished);
    connect(&m_download, &DownloadOperation::finished, this, &FileCommands::finished);
    connect(&m_delete, &DeleteOperation::finished, this, &FileCommands::finished);
    m_sweep.start();
}

void FileCommands::setProgressWindow(ProgressWindow *progressWindow) {
    m_progressWindow = progressWindow;
}

bool FileCommands::busy() const {
    return m_store.running() || m_download.running() || m_delete.running();
}

bool FileCommands::transferring() const {
    return m_store.transferring() || m_download.transferring();
}

void FileCommands::cancelTransfer(bool tellUser) {
    if (m_store.transferring())
        return m_store.cancel(tellUser);
    if (m_download.transferring())
        return m_download.cancel(tellUser);
    if (!busy()) {
        // A progress window left behind by a store that found no file.
        closeProgress();
        maximizeMain();
    }
}

bool FileCommands::refuseWhileBusy() {
    if (!busy())
        return false;
    m_ctx.prompter.tell(transferRunningText(), ostrelleTitle(), Prompter::Icon::Information);
    return true;
}

// What the user chose, taken when the command starts: the selected node, the folder key of
// the last tree click and the remark.
StoreRequest FileCommands::storeRequest(const QStringList &files) const {
    return {m_tree.selectedNodeChoice(), folderKey(m_state.curFolder, m_state.nodePath),
            m_remarkBox.text(), QString(), files};
}

void FileCommands::store(const QDateTime &startTime) {
    if (!refuseWhileBusy())
        m_store.start(storeRequest({}), startTime);
}

void FileCommands::storeFiles(const QStringList &files) {
    if (!refuseWhileBusy())
        m_store.start(storeRequest(files));
}

bool FileCommands::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    // Only drags and drops are ours. Every other event passes untouched, before the window is
    // asked anything: the viewports still send events while the window is being destroyed.
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::DragLeave &&
        type != QEvent::Drop)
        return QObject::eventFilter(watched, event);
    const bool onTree = watched == m_tree.viewport();
    switch (type) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        // Over the tree only a folder takes the files, and it lights up while they hover.
        QTreeWidgetItem *node = onTree ? m_tree.itemAt(drag->position().toPoint()) : nullptr;
        const bool target = carriesUrls(drag->mimeData()) && (!onTree || node);
        if (onTree)
            markDropTarget(target ? node : nullptr);
        if (target)
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::DragLeave:
        if (onTree)
            markDropTarget(nullptr);
        return QObject::eventFilter(watched, event);
    case QEvent::Drop: {
        if (onTree)
            markDropTarget(nullptr);
        auto *drop = static_cast<QDropEvent *>(event);
        QTreeWidgetItem *node = onTree ? m_tree.itemAt(drop->position().toPoint()) : nullptr;
        if (!carriesUrls(drop->mimeData()) || (onTree && !node)) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        // The file manager waits for the drop to end: the store starts after it has.
        const QList<QUrl> urls = drop->mimeData()->urls();
        // The node is found again by its place, in case the tree changed meanwhile.
        const int position = node ? m_tree.nodePosition(node) : 0;
        QTimer::singleShot(0, this, [this, urls, position] {
            dropped(urls, position ? m_tree.nodeAt(position) : nullptr);
        });
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

void FileCommands::markDropTarget(QTreeWidgetItem *node) {
    // Found again by its place: the tree may have been filled anew since the last move.
    QTreeWidgetItem *lit = m_dropTarget ? m_tree.nodeAt(m_dropTarget) : nullptr;
    if (lit == node && node)
        return;
    if (lit)
        lit->setData(0, Qt::BackgroundRole, QVariant());
    m_dropTarget = node ? m_tree.nodePosition(node) : 0;
    if (node) {
        QColor glow = m_tree.palette().color(QPalette::Highlight);
        glow.setAlpha(90);
        node->setBackground(0, glow);
    }
}

void FileCommands::dropped(const QList<QUrl> &urls, QTreeWidgetItem *node) {
    if (refuseWhileBusy())
        return;
    if (urls.isEmpty())
        return;
    const QString problem = dropProblem(urls);
    if (!problem.isEmpty()) {
        m_ctx.prompter.tell(problem, ostrelleTitle(), Prompter::Icon::Warning);
        return;
    }
    if (node)
        m_tree.chooseNode(node);
    QStringList files;
    for (const QUrl &url : urls)
        files << url.toLocalFile();
    storeFiles(files);
}

void FileCommands::download(DownloadOperation::Variant variant) {
    if (!refuseWhileBusy())
        m_download.start({m_list.selectedFile()}, variant);
}

void FileCommands::remove(DeleteOperation::Variant variant) {
    if (!refuseWhileBusy())
        m_delete.start({m_list.selectedFile()}, variant);
}

bool FileCommands::openFolder(const QString &path) {
    // False when no launcher is found or none starts; what a launcher does after it started
    // (a file manager it cannot find) Qt does not hear.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void FileCommands::clearRemark() {
    m_remarkBox.clear();
}

void FileCommands::minimizeMain() {
    m_mainWindow.showMinimized();
}

void FileCommands::maximizeMain() {
    m_mainWindow.showMaximized();
}

QProgressBar *FileCommands::bar() const {
    ProgressWindow *progressWindow = m_progressWindow.data();
    return progressWindow ? progressWindow->progressBar() : nullptr;
}

void FileCommands::showProgress() {
    if (ProgressWindow *progressWindow = m_progressWindow.data()) {
        // The main window goes out of sight: the bar stands in the middle of its screen.
        if (!progressWindow->isVisible()) {
            if (QScreen *screen = m_mainWindow.screen())
                progressWindow->move(screen->availableGeometry().center() -
                                     progressWindow->rect().center());
        }
        if (!progressWindow->isVisible())
            progressWindow->progressText()->clear();
        progressWindow->show();
        progressWindow->raise();
    }
    m_meter.restart();
    m_shownOnce = false;
}

void FileCommands::showQueuePosition(int number, int count, const QString &name) {
    if (ProgressWindow *progressWindow = m_progressWindow.data())
        progressWindow->setQueueText(QStringLiteral("第 %1 个，共 %2 个：").arg(number).arg(count) +
                                     name);
}

void FileCommands::closeProgress() {
    if (ProgressWindow *progressWindow = m_progressWindow.data()) {
        progressWindow->hide();
        progressWindow->setQueueText(QString());
        progressWindow->progressBar()->setValue(0);
        progressWindow->progressText()->clear();
    }
    m_meter.restart();
}

void FileCommands::setProgressRange(qint64 maximum) {
    m_total = maximum;
    const qint64 limit = std::numeric_limits<int>::max();
    m_step = maximum > limit ? (maximum + limit - 1) / limit : 1;
    if (QProgressBar *b = bar())
        b->setRange(0, int(maximum / m_step));
}

void FileCommands::setProgressValue(qint64 value) {
    if (QProgressBar *b = bar())
        b->setValue(int(value / m_step));
    ProgressWindow *progressWindow = m_progressWindow.data();
    if (!progressWindow)
        return;
    // Every reading goes into the speed; the text changes a few times a second, and at the end.
    const qint64 now = m_ctx.clock.steadyMs();
    const QString text = m_meter.update(now, value, m_total);
    if (m_shownOnce && now - m_shownAt < textEveryMs && value != m_total)
        return;
    m_shownOnce = true;
    m_shownAt = now;
    progressWindow->progressText()->setText(text);
}
