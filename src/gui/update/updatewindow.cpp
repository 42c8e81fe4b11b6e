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
int twipsToPixels(int twips, qreal dpi) {
    return qRound(twips * dpi / 1440.0);
}
} // namespace

UpdateWindow::UpdateWindow(const AppContext &ctx, QWidget *parent)
    : QWidget(parent, Qt::Window), m_config(ctx.config) {
    setObjectName(QStringLiteral("FrmUpDate"));
    setWindowTitle(UpdateDownload::title());

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("Label1"));
    m_status->setMinimumWidth(340);
    // Nothing a server sent is ever read as markup.
    m_status->setTextFormat(Qt::PlainText);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("ProgressBar1"));
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false); // Label1 already says how far it is
    m_inet = new UpdateDownload(ctx.prompter, this);
    m_inet->setObjectName(QStringLiteral("Inet1"));
    m_inet->setPublicKey(m_config.updateKey);
    m_inet->setMaxSize(m_config.updateMaxBytes);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(12);
    layout->addWidget(m_status);
    layout->addWidget(m_bar);

    connect(m_inet, &UpdateDownload::statusChanged, m_status, &QLabel::setText);
    connect(m_inet, &UpdateDownload::percentChanged, m_bar, &QProgressBar::setValue);
    connect(m_inet, &UpdateDownload::completed, this, &QWidget::close);

    startDownload();
}

QString UpdateWindow::packagePath() const {
    return m_config.dataDir + QStringLiteral("/TarnwickBOX.rar");
}

void UpdateWindow::startDownload() {
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const qreal dpi = screen->logicalDotsPerInch();
        move(screen->geometry().topLeft() +
             QPoint(twipsToPixels(5500, dpi), twipsToPixels(3000, dpi)));
    }
    m_inet->start(QUrl(m_config.updateUrl.trimmed()), packagePath());
}

void UpdateWindow::closeEvent(QCloseEvent *event) {
    m_inet->cancel();
    QWidget::closeEvent(event);
}
