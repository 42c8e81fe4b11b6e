#include "splashwindow.h"

#include "accounts/desktoplauncher.h"
#include "accounts/signinrecord.h"
#include "mainwindow/artwork.h"
#include "privatefiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimer>

namespace {
QLabel *addLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry,
                 int pointSize, bool bold = false) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText); // one of them shows the account's name
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    QFont font = label->font();
    font.setPointSize(pointSize);
    font.setBold(bold);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    return label;
}
} // namespace

SplashWindow::SplashWindow(AppContext ctx, QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), m_ctx(ctx) {
    Q_INIT_RESOURCE(resources);
    setObjectName(QStringLiteral("frmSplash"));
    // A splash does not normally keep a program alive; this one carries it from the login
    // window to the main window.
    setAttribute(Qt::WA_QuitOnClose, true);
    setFixedSize(480, 290);
    // Drawn once: the timer raises the window several times a second.
    m_background = Artwork::render(QStringLiteral(":/images/splash.svg"), size());

    addLabel(this, "Label1", QStringLiteral("倾力提供基于云端网络服务..."), QRect(20, 14, 440, 26),
             10);
    auto *image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setGeometry(36, 70, 96, 96);
    image->setPixmap(QIcon(QStringLiteral(":/images/ostrelle.svg")).pixmap(96, 96));
    m_stepLabel = addLabel(this, "lblMain", QStringLiteral("正在校验系统..."),
                           QRect(150, 140, 310, 30), 12, true);
    m_detailLabel = addLabel(this, "lblSm", QString(), QRect(150, 174, 310, 24), 10);
    m_aboutLabel =
        addLabel(this, "lblAbout(0)", QStringLiteral("授权使用: "), QRect(20, 246, 440, 26), 10);

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setInterval(150);
    connect(m_timer, &QTimer::timeout, this, &SplashWindow::tick);

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

bool SplashWindow::load() {
    // A launcher that cannot be made is no reason to stop.
    createLauncher();
    m_ticks = 0;
    if (!m_ctx.storage.open())
        return false;
    // The address lookup runs while the splash shows; the record is written when it answers
    // or gives up, even after the splash has closed.
    m_recorder = new SignInRecorder(m_ctx.storage.accounts(), m_ctx.config, m_ctx.clock, this);
    m_recorder->start(m_ctx.session.account());
    m_timer->start();
    return true;
}

void SplashWindow::createLauncher() {
    const QString folder = DesktopLauncher::desktopFolder();
    if (folder.isEmpty())
        return;
    // The launcher's icon is a copy of the program's own, kept in the data folder.
    QString icon = QDir(m_ctx.config.dataDir).filePath(QStringLiteral("ostrelle.svg"));
    if (!QFile::exists(icon)) {
        makePrivateFolder(m_ctx.config.dataDir);
        if (!QFile::copy(QStringLiteral(":/images/ostrelle.svg"), icon))
            icon.clear();
        else
            QFile::setPermissions(icon, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
    DesktopLauncher::create(folder, QCoreApplication::applicationFilePath(), icon);
}

void SplashWindow::tick() {
    m_aboutLabel->setText(QStringLiteral("授权使用: ") + m_ctx.session.user);
    ++m_ticks;
    raise();
    switch (m_ticks) {
    case 1:
        m_stepLabel->setText(QStringLiteral("组件注册..."));
        show();
        break;
    case 3:
        m_stepLabel->setText(QStringLiteral("正在验证..."));
        break;
    case 4:
        m_stepLabel->setText(QStringLiteral("正在验证..."));
        QCoreApplication::processEvents();
        break;
    case 5:
        m_stepLabel->setText(QStringLiteral("正在装入窗体..."));
        m_detailLabel->setText(QStringLiteral("正在装入..."));
        break;
    case 8:
        m_stepLabel->setText(QStringLiteral("正在装入文件夹保险锁..."));
        break;
    case 10:
        Q_EMIT mainWindowRequested();
        break;
    case 12:
        m_stepLabel->setText(QStringLiteral("正在读入用户..."));
        m_detailLabel->setText(QStringLiteral("......"));
        break;
    case 19:
        m_timer->stop();
        m_stepLabel->setText(QStringLiteral("正在准备启动系统..."));
        m_detailLabel->setText(QStringLiteral("............"));
        QCoreApplication::processEvents();
        if (!m_recorder || m_recorder->isFinished()) {
            close();
        } else {
            // Out of sight, but kept until the sign-in is recorded.
            hide();
            connect(m_recorder, &SignInRecorder::finished, this, &QWidget::close);
        }
        break;
    default:
        break;
    }
}

void SplashWindow::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.drawPixmap(rect(), m_background);
}
