#include "fileops/filecommands.h"

#include "boxtitles.h"
#include "fileops/forbar.h"
#include "fileops/remotenaming.h"
#include "mainwindow/formwl.h"

#include <QAction>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include <limits>

namespace {
// ForBar's text changes a few times a second: more often is unreadable.
constexpr qint64 textEveryMs = 250;
} // namespace

FileCommands::FileCommands(Formwl &window)
    : QObject(&window), m_window(window), m_store(window.context(), *this),
      m_download(window.context(), *this), m_delete(window.context()),
      m_sweep(window.context().config, window.context().storage.transfers()) {
    setObjectName(QStringLiteral("fileCommands"));
    auto on = [this](const char *name, auto slot) {
        if (QAction *a = m_window.action(QLatin1String(name)))
            connect(a, &QAction::triggered, this, slot);
    };
    on("a1", [this] { store(); });
    on("a2", [this] { download(); });
    on("tq", [this] { download(); });
    on("a3", [this] { remove(DeleteOperation::Variant::Menu); });
    on("sc", [this] { remove(DeleteOperation::Variant::PopUp); });

    connect(&m_store, &StoreOperation::finished, this, &FileCommands::finished);
    connect(&m_download, &DownloadOperation::finished, this, &FileCommands::finished);
    connect(&m_delete, &DeleteOperation::finished, this, &FileCommands::finished);
    m_sweep.start();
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
    m_window.context().prompter.tell(transferRunningText(), ostrelleTitle(),
                                     Prompter::Icon::Information);
    return true;
}

void FileCommands::store(const QDateTime &startTime) {
    if (refuseWhileBusy())
        return;
    const StoreRequest request{
        m_window.selectedNodeChoice(),
        folderKey(m_window.state().curFolder, m_window.context().session.nodePath),
        m_window.text1()->text(), QString()};
    m_store.start(request, startTime);
}

void FileCommands::download(DownloadOperation::Variant variant) {
    if (!refuseWhileBusy())
        m_download.start({m_window.selectedFile()}, variant);
}

void FileCommands::remove(DeleteOperation::Variant variant) {
    if (!refuseWhileBusy())
        m_delete.start({m_window.selectedFile()}, variant);
}

void FileCommands::openFolder(const QString &path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void FileCommands::clearRemark() {
    m_window.text1()->clear();
}

void FileCommands::minimizeMain() {
    m_window.showMinimized();
}

void FileCommands::maximizeMain() {
    m_window.showMaximized();
}

QProgressBar *FileCommands::bar() const {
    ForBar *forBar = m_window.forBar();
    return forBar ? forBar->progressBar() : nullptr;
}

void FileCommands::showProgress() {
    if (ForBar *forBar = m_window.forBar()) {
        // The main window goes out of sight: the bar stands in the middle of its screen.
        if (!forBar->isVisible()) {
            if (QScreen *screen = m_window.screen())
                forBar->move(screen->availableGeometry().center() - forBar->rect().center());
        }
        if (!forBar->isVisible())
            forBar->progressText()->clear();
        forBar->show();
        forBar->raise();
    }
    m_meter.restart();
    m_shownOnce = false;
}

void FileCommands::closeProgress() {
    if (ForBar *forBar = m_window.forBar()) {
        forBar->hide();
        forBar->progressBar()->setValue(0);
        forBar->progressText()->clear();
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
    ForBar *forBar = m_window.forBar();
    if (!forBar)
        return;
    // Every reading goes into the speed; the text changes a few times a second, and at the end.
    const qint64 now = m_window.context().clock.steadyMs();
    const QString text = m_meter.update(now, value, m_total);
    if (m_shownOnce && now - m_shownAt < textEveryMs && value != m_total)
        return;
    m_shownOnce = true;
    m_shownAt = now;
    forBar->progressText()->setText(text);
}
