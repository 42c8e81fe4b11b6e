#include "storeoperation.h"

#include "remotenaming.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {
// Names the catalogue already gives out for this bare name: stamp + bare name.
QSet<QString> namesInCatalogue(const QSqlDatabase &db, const QString &bareName) {
    QString pattern;
    for (const QChar c : bareName) {
        if (c == QLatin1Char('!') || c == QLatin1Char('%') || c == QLatin1Char('_') ||
            c == QLatin1Char('['))
            pattern += QLatin1Char('!');
        pattern += c;
    }
    QSqlQuery q(db);
    q.prepare(QStringLiteral("select name from lbname where name like ? escape '!'"));
    q.addBindValue(QString(QLatin1Char('%') + pattern));
    QSet<QString> names;
    if (q.exec())
        while (q.next())
            names.insert(q.value(0).toString());
    return names;
}

// Highest stamp tried before giving up on finding a free name.
constexpr int maxStampTries = 10000;
} // namespace

StoreOperation::StoreOperation(const AppContext &context, TransferWindow &window, QObject *parent)
    : QObject(parent), m_ctx(context), m_window(window) {
    connect(&m_task, &TransferTask::progress, this, [this](qint64 done, qint64 total) {
        if (m_cleaningUp)
            return;
        if (total > 0)
            m_window.setProgressRange(total);
        m_window.setProgressValue(done);
    });
    connect(&m_task, &TransferTask::finished, this, &StoreOperation::transferEnded);
}

void StoreOperation::start(const QDateTime &startTime) {
    if (m_running)
        return;
    m_running = true;
    m_runs = 0;
    m_start = startTime.isValid() ? startTime : m_ctx.clock.now();
    Prompter &p = m_ctx.prompter;

    const QString node = m_window.selectedNodeText();
    if (!m_window.hasSelectedNode() || node == m_ctx.session.user) {
        p.tell(QStringLiteral("请将文件存储到子目录下！"), appTitle());
        return end();
    }
    if (m_window.remark().isEmpty() || node.isEmpty()) {
        p.tell(QStringLiteral("请在右下角输入备注或选定存储位置！"), appTitle());
        return end();
    }
    if (node == publicFolder() || node == personalFolder()) {
        p.tell(QStringLiteral("不能存储文件到'共享'或'分享'文件夹中！"), appTitle());
        return end();
    }

    m_window.showProgress();
    m_window.minimizeMain();
    // All files: "*" also lets through names without an extension, which "*.*" would hide.
    const QString chosen = p.openFile(QStringLiteral("打开"), QStringLiteral("所有文件 (*)"));
    if (!chosen.isEmpty())
        m_localFile = chosen;
    fileTest(!chosen.isEmpty());
}

void StoreOperation::fileTest(bool chosen) {
    Prompter &p = m_ctx.prompter;
    ++m_runs;
    const QFileInfo info(m_localFile);
    if (!chosen || m_localFile.isEmpty() || !info.isFile()) {
        // The progress window stays and the main window stays minimised.
        p.tell(QStringLiteral("没有可以传送的文件!"), ostrelleTitle(), Prompter::Icon::Critical);
        return end();
    }
    m_bareName = info.fileName();
    p.tell(QStringLiteral("您要存储的文件为") + QDir::toNativeSeparators(info.absoluteFilePath()) +
               m_bareName,
           appTitle());

    std::shared_ptr<StoreChannel> channel = makeStoreChannel(m_ctx.config);
    const QString problem = channel->nameProblem(m_bareName);
    if (!problem.isEmpty())
        return failed(QStringLiteral("不能存储此文件：") + problem);

    m_localFileLen = info.size();
    m_window.setProgressRange(m_localFileLen);
    m_window.setProgressValue(0);

    const qint64 firstStamp = wholeSecondsBetween(m_start, m_ctx.clock.now());
    if (!m_ctx.db.openConn())
        return end(); // the connection routine has told the user and ends the program
    const QSet<QString> taken = namesInCatalogue(m_ctx.db.db(), m_bareName);

    m_cleaningUp = false;
    const QString localFile = info.absoluteFilePath();
    const QString bare = m_bareName;
    m_task.start([this, channel, localFile, bare, firstStamp,
                  taken](const StoreChannel::Progress &progress, const std::atomic_bool *cancel) {
        // The store is shared by every user and stamps repeat: never replace a file that a
        // record or anyone else's transfer put there; raise the stamp until the name is free.
        qint64 stamp = firstStamp;
        for (int tries = 0;; ++tries, ++stamp) {
            if (tries == maxStampTries)
                return TransferResult::failure(QStringLiteral("找不到空闲的文件名"));
            if (cancel->load())
                return TransferResult::failure(QStringLiteral("传输已取消"),
                                               TransferResult::Code::Cancelled);
            const QString name = remoteNameFor(stampText(stamp), bare);
            if (taken.contains(name))
                continue;
            qint64 bytes = -1;
            const TransferResult look = channel->size(name, &bytes);
            if (look.ok())
                continue;
            if (look.code != TransferResult::Code::NotFound)
                return look;
            m_chosenStamp = stamp;
            break;
        }
        const QString name = remoteNameFor(stampText(m_chosenStamp), bare);
        const TransferResult sent = channel->put(localFile, name, progress, cancel);
        if (!sent.ok()) {
            // The name was free before the put, so whatever part of the file arrived is ours.
            channel->remove(name);
        }
        return sent;
    });
}

void StoreOperation::transferEnded(const TransferResult &result) {
    if (m_cleaningUp) {
        // The file of the refused record is gone (or could not be removed). After the first
        // failure the command goes back to its file test once, as after any failure past the
        // dialog; after the second it gives up.
        m_cleaningUp = false;
        if (m_runs < 2)
            return fileTest(true);
        return failed(QStringLiteral("存储失败：文件记录无法写入（") + m_recordError +
                      QStringLiteral("）"));
    }
    if (!result.ok())
        return failed(QStringLiteral("存储失败：") + result.reason);

    m_upStamp = stampText(m_chosenStamp);
    m_remoteName = remoteNameFor(m_upStamp, m_bareName);
    if (!writeRecord(&m_recordError)) {
        // No record points at the file just stored: take it away again.
        m_cleaningUp = true;
        std::shared_ptr<StoreChannel> channel = makeStoreChannel(m_ctx.config);
        const QString name = m_remoteName;
        m_task.start([channel, name](const StoreChannel::Progress &, const std::atomic_bool *) {
            return channel->remove(name);
        });
        return;
    }

    Prompter &p = m_ctx.prompter;
    p.tell(QStringLiteral("存储完毕!"), ostrelleTitle(), Prompter::Icon::Information);
    m_window.closeProgress();
    m_window.clearRemark();
    p.tell(QStringLiteral("此次存储耗时") +
               QString::number(wholeSecondsBetween(m_start, m_ctx.clock.now())) +
               QStringLiteral("秒！"),
           appTitle());
    m_window.maximizeMain();
    end();
}

bool StoreOperation::writeRecord(QString *error) {
    if (!m_ctx.db.openConn()) {
        *error = m_ctx.db.lastError();
        return false;
    }
    QSqlQuery q(m_ctx.db.db());
    q.prepare(QStringLiteral("insert into lbname (url, path, us, lx, name, siz, bz, date) "
                             "values (?, ?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(m_bareName);
    q.addBindValue(serverPathFor(m_bareName));
    q.addBindValue(m_ctx.session.user);
    q.addBindValue(folderKey(m_window.currentFolder(), m_ctx.session.nodePath));
    q.addBindValue(m_remoteName);
    q.addBindValue(sizeText(m_localFileLen));
    q.addBindValue(m_window.remark());
    q.addBindValue(m_ctx.clock.now().date());
    if (!q.exec()) {
        *error = q.lastError().text();
        return false;
    }
    return true;
}

void StoreOperation::failed(const QString &text) {
    m_ctx.prompter.tell(text, ostrelleTitle(), Prompter::Icon::Critical);
    m_window.closeProgress();
    m_window.maximizeMain();
    end();
}

void StoreOperation::end() {
    m_running = false;
    Q_EMIT finished();
}
