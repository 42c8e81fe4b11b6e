/*
 * Shows one update download in its own window: a plain-text status label and a progress bar fed by
 * an UpdateDownload's signals. The constructor configures the download with the config's key and
 * size limit, wires its status, percent and completion signals to the label, bar and close, then
 * starts it. The package goes to packagePath in the data folder, and closing the window cancels
 * the transfer.
 */
#include "update/updatewindow.h"

#include "update/updatedownload.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// 1440 twips make an inch, so at 96 dpi 5500 twips give qRound(366.67) = 367 pixels and 3000 give
// 200.
int twipsToPixels(int twips, qreal dpi) {
    return qRound(twips * dpi / 1440.0);
}
} // namespace

UpdateWindow::UpdateWindow(const AppContext &ctx, QWidget *parent)
    : QWidget(parent, Qt::Window), m_config(ctx.config) {
    setObjectName(QStringLiteral("FrmUpDate"));
    setWindowTitle(UpdateDownload::title());

    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("Label1"));
    m_statusLabel->setMinimumWidth(340);
    // Nothing a server sent is ever read as markup.
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("ProgressBar1"));
    m_progressBar->setRange(0, 100);
    m_progressBar->setTextVisible(false); // Label1 already says how far it is
    m_download = new UpdateDownload(ctx.prompter, this);
    m_download->setObjectName(QStringLiteral("Inet1"));
    m_download->setPublicKey(m_config.updateKey);
    m_download->setMaxSize(m_config.updateMaxBytes);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(12);
    layout->addWidget(m_statusLabel);
    layout->addWidget(m_progressBar);

    // Connected before startDownload runs, so the first status and percent already reach the
    // widgets.
    connect(m_download, &UpdateDownload::statusChanged, m_statusLabel, &QLabel::setText);
    connect(m_download, &UpdateDownload::percentChanged, m_progressBar, &QProgressBar::setValue);
    connect(m_download, &UpdateDownload::completed, this, &QWidget::close);

    startDownload();
}

QString UpdateWindow::packagePath() const {
    return m_config.dataDir + QStringLiteral("/TarnwickBOX.rar");
}

void UpdateWindow::startDownload() {
    // Without a primary screen the window keeps its default position.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const qreal dpi = screen->logicalDotsPerInch();
        move(screen->geometry().topLeft() +
             QPoint(twipsToPixels(5500, dpi), twipsToPixels(3000, dpi)));
    }
    m_download->start(QUrl(m_config.updateUrl.trimmed()), packagePath());
}

void UpdateWindow::closeEvent(QCloseEvent *event) {
    m_download->cancel();
    QWidget::closeEvent(event);
}
