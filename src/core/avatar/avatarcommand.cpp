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

Result AvatarCommand::run() {
    Prompter &p = m_ctx.prompter;
    if (!p.ask(QStringLiteral("确定要设置头像吗？"), ostrelleTitle(), Prompter::Icon::Warning))
        return Result::of(Result::Code::Cancelled);
    // No title of its own; cancelling changes nothing.
    // All files: "*" also lets through names without an extension, which "*.*" would hide.
    const QString chosen = p.openFile(QString(), QStringLiteral("所有文件 (*)"));
    if (chosen.isEmpty())
        return Result::of(Result::Code::Cancelled);

    // A failure after the dialog runs the command once more with the same file; a second
    // failure is reported.
    Result tried;
    for (int run = 0; run < 2; ++run) {
        tried = attempt(chosen);
        if (tried.ok()) {
            const QString done = QStringLiteral("头像设置成功！");
            p.tell(done, appTitle(), Prompter::Icon::None);
            return {Result::Code::Ok, done};
        }
        if (tried != Result::Code::Failed)
            return tried; // refused (and told), or no connection (the application tells)
    }
    p.tell(tried.reason, ostrelleTitle(), Prompter::Icon::Critical);
    return tried;
}

Result AvatarCommand::refuse(const QString &text) {
    m_ctx.prompter.tell(text, appTitle(), Prompter::Icon::None);
    return Result::failure(text, Result::Code::Refused);
}

Result AvatarCommand::attempt(const QString &path) {
    const QFileInfo info(path);
    if (!info.isFile())
        return Result::failure(QStringLiteral("找不到文件“") + path +
                               QStringLiteral("”，头像没有设置！"));
    const QString tooBig = QStringLiteral("请您选择小于1M头像图片！");
    if (info.size() >= sizeLimit)
        return refuse(tooBig);
    QFile file(path);
    const auto unreadable = [&] {
        return Result::failure(QStringLiteral("无法读取文件“") + path + QStringLiteral("”：") +
                               file.errorString());
    };
    if (!file.open(QIODevice::ReadOnly))
        return unreadable();
    // Read at most the limit: a file that grew since it was measured is refused all the same.
    const QByteArray bytes = file.read(sizeLimit);
    if (file.error() != QFileDevice::NoError)
        return unreadable();
    if (bytes.size() >= sizeLimit)
        return refuse(tooBig);
    if (!m_window.canShowPicture(bytes))
        return refuse(QStringLiteral("您选择的文件不是图片，请选择头像图片！"));

    if (const Result opened = m_ctx.storage.open(); !opened)
        return {Result::Code::NoConnection, opened.reason};
    const Fetched<QByteArray> stored = storeInAccount(bytes);
    if (!stored.ok())
        return stored.result;
    if (const Result written = writeLocalFile(stored.value); !written)
        return written;
    if (!m_window.showAvatarFile(localAvatarPath(m_ctx.config)))
        return Result::failure(QStringLiteral("头像无法显示！"));
    return Result::success();
}

Fetched<QByteArray> AvatarCommand::storeInAccount(const QByteArray &bytes) {
    const Fetched<QByteArray> kept =
        m_ctx.storage.accounts().setAvatar(m_ctx.session.account(), bytes);
    if (kept.result.code == Result::Code::NotFound)
        return Fetched<QByteArray>::failure(QStringLiteral("没有找到您的帐号记录，头像没有设置！"));
    if (!kept.ok())
        return Fetched<QByteArray>::failure(QStringLiteral("头像保存失败：") + kept.result.reason);
    return kept;
}

Result AvatarCommand::writeLocalFile(const QByteArray &bytes) {
    const QString path = localAvatarPath(m_ctx.config);
    makePrivateFolder(m_ctx.config.dataDir);
    // Written beside and renamed over the old file: it holds either the old picture or the
    // new one, never a part.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return Result::failure(QStringLiteral("头像已保存到帐号，但本地头像文件“") + path +
                               QStringLiteral("”无法写入：") + file.errorString());
    return Result::success();
}
