#include "avatar/avatarcommand.h"

#include "boxtitles.h"
#include "fileops/remotenaming.h"
#include "privatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

AvatarCommand::AvatarCommand(const AppContext &context, AvatarWindow &window)
    : m_ctx(context), m_window(window) {}

QString AvatarCommand::localAvatarPath(const Config &config) {
    return config.dataDir + QStringLiteral("/touxiang.gif");
}

QString AvatarCommand::tooltip(const QString &levelText) {
    return levelText + QStringLiteral("共享升级");
}

bool AvatarCommand::run() {
    Prompter &p = m_ctx.prompter;
    if (!p.ask(QStringLiteral("确定要设置头像吗？"), ostrelleTitle(), Prompter::Icon::Warning))
        return false;
    // No title of its own; cancelling changes nothing.
    // All files: "*" also lets through names without an extension, which "*.*" would hide.
    const QString chosen = p.openFile(QString(), QStringLiteral("所有文件 (*)"));
    if (chosen.isEmpty())
        return false;

    // A failure after the dialog runs the command once more with the same file; a second
    // failure is reported.
    for (int run = 0; run < 2; ++run) {
        switch (attempt(chosen)) {
        case Outcome::Done:
            p.tell(QStringLiteral("头像设置成功！"), appTitle(), Prompter::Icon::None);
            return true;
        case Outcome::Refused:
        case Outcome::NoConnection:
            return false;
        case Outcome::Failed:
            break;
        }
    }
    p.tell(m_error, ostrelleTitle(), Prompter::Icon::Critical);
    return false;
}

AvatarCommand::Outcome AvatarCommand::attempt(const QString &path) {
    Prompter &p = m_ctx.prompter;
    const QFileInfo info(path);
    if (!info.isFile()) {
        m_error = QStringLiteral("找不到文件“") + path + QStringLiteral("”，头像没有设置！");
        return Outcome::Failed;
    }
    const QString tooBig = QStringLiteral("请您选择小于1M头像图片！");
    if (info.size() >= sizeLimit) {
        p.tell(tooBig, appTitle(), Prompter::Icon::None);
        return Outcome::Refused;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error =
            QStringLiteral("无法读取文件“") + path + QStringLiteral("”：") + file.errorString();
        return Outcome::Failed;
    }
    // Read at most the limit: a file that grew since it was measured is refused all the same.
    const QByteArray bytes = file.read(sizeLimit);
    if (file.error() != QFileDevice::NoError) {
        m_error =
            QStringLiteral("无法读取文件“") + path + QStringLiteral("”：") + file.errorString();
        return Outcome::Failed;
    }
    if (bytes.size() >= sizeLimit) {
        p.tell(tooBig, appTitle(), Prompter::Icon::None);
        return Outcome::Refused;
    }
    if (!m_window.canShowPicture(bytes)) {
        p.tell(QStringLiteral("您选择的文件不是图片，请选择头像图片！"), appTitle(),
               Prompter::Icon::None);
        return Outcome::Refused;
    }

    if (!m_ctx.storage.open())
        return Outcome::NoConnection;
    QByteArray stored;
    if (!storeInAccount(bytes, &stored))
        return Outcome::Failed;
    if (!writeLocalFile(stored))
        return Outcome::Failed;
    if (!m_window.showAvatarFile(localAvatarPath(m_ctx.config))) {
        m_error = QStringLiteral("头像无法显示！");
        return Outcome::Failed;
    }
    return Outcome::Done;
}

bool AvatarCommand::storeInAccount(const QByteArray &bytes, QByteArray *stored) {
    const Fetched<QByteArray> kept = m_ctx.storage.accounts().setAvatar(m_ctx.session.account(), bytes);
    if (kept.result.code == Result::Code::NotFound) {
        m_error = QStringLiteral("没有找到您的帐号记录，头像没有设置！");
        return false;
    }
    if (!kept.ok()) {
        m_error = QStringLiteral("头像保存失败：") + kept.result.reason;
        return false;
    }
    *stored = kept.value;
    return true;
}

bool AvatarCommand::writeLocalFile(const QByteArray &bytes) {
    const QString path = localAvatarPath(m_ctx.config);
    makePrivateFolder(m_ctx.config.dataDir);
    // Written beside and renamed over the old file: it holds either the old picture or the
    // new one, never a part.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        m_error = QStringLiteral("头像已保存到帐号，但本地头像文件“") + path +
                  QStringLiteral("”无法写入：") + file.errorString();
        return false;
    }
    return true;
}
