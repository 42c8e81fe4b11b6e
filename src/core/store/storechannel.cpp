/*
 * Holds what every kind of store channel shares: the screening of remote names, the check of a
 * stored length, get() built on look() and readRest(), put() built on putFrom(), and the defaults
 * for stores that cannot resume or keep nothing unfinished. makeStoreChannel() picks the channel
 * from the configured address. takeStoreChannel() and keepStoreChannel() hand a signed-in network
 * channel from one command to the next through a small list under one mutex, keyed by every
 * setting that shapes the connection.
 */
#include "storechannel.h"

#include "config.h"
#include "curlstorechannel.h"
#include "localstorechannel.h"
#include "s3storechannel.h"

#include <QFile>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <mutex>
#include <vector>

QString hostileNameReason(const QString &remoteName) {
    // The whole-name cases are settled first; after that the first bad character found decides
    // which reason is given.
    if (remoteName.isEmpty() || remoteName == QLatin1String(".") ||
        remoteName == QLatin1String(".."))
        return QStringLiteral("文件名无效");
    for (const QChar c : remoteName) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return QStringLiteral("文件名含有路径分隔符");
        // Below 0x20 catches CR and LF, 0x7f is DEL, and the category test adds the other Unicode
        // control characters, such as 0x80 to 0x9f.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
            return QStringLiteral("文件名含有控制字符");
    }
    return QString();
}

QString StoreChannel::nameProblem(const QString &remoteName) const {
    return hostileNameReason(remoteName);
}

TransferResult StoreChannel::checkStoredLength(const QString &remoteName, qint64 length) {
    return storedLengthIs(size(remoteName), length);
}

TransferResult StoreChannel::storedLengthIs(const Fetched<qint64> &stored, qint64 length) {
    if (!stored.ok())
        return TransferResult::failure(QStringLiteral("无法确认服务器上的文件：") +
                                       stored.result.reason);
    // A length that differs either way fails: 900 bytes stored for 1000 sent names both numbers.
    if (stored.value != length)
        return TransferResult::failure(
            QStringLiteral("服务器上的文件不完整（%1 字节，应为 %2 字节）")
                .arg(stored.value)
                .arg(length));
    return TransferResult::success();
}

// A get() as downloadResumably() reads it: the look, and the rest by readRest() with the
// progress counted here.
class StoreChannel::Download : public DownloadSource {
public:
    Download(StoreChannel &channel, const QString &remoteName)
        : m_channel(channel), m_name(remoteName) {}

    Fetched<RemoteIdentity> look() override { return m_channel.look(m_name); }

    Result readRest(RemoteIdentity &identity, qint64 offset, const Sink &sink,
                    const Progress &progress, const std::atomic_bool *cancel) override {
        const qint64 total = identity.size;
        // Progress starts at offset, so bytes already in the part file count: with offset 400 of
        // 1000, 400/1000 is reported before any byte arrives.
        qint64 done = offset;
        if (progress)
            progress(done, total);
        const Sink counted = [&](const char *data, qint64 n) {
            // Bytes are counted only after the sink takes them, so a sink that stops the transfer
            // leaves the count where it was.
            if (!sink(data, n))
                return false;
            done += n;
            if (progress)
                progress(done, total);
            return true;
        };
        return m_channel.readRest(m_name, offset, total, counted, cancel);
    }

    QString targetWord() const override { return m_channel.downloadTargetWord(); }

private:
    StoreChannel &m_channel;
    QString m_name;
};

TransferResult StoreChannel::get(const QString &remoteName, const QString &localPath,
                                 const Progress &progress, const std::atomic_bool *cancel) {
    Download download(*this, remoteName);
    return downloadResumably(download, localPath, progress, cancel);
}

TransferResult StoreChannel::readRest(const QString &remoteName, qint64 offset, qint64 length,
                                      const Sink &sink, const std::atomic_bool *cancel) {
    // The count is what is left after offset: a look that found 1000 bytes and a part of 400 reads
    // 600 bytes from 400.
    return read(remoteName, offset, length - offset, sink, cancel);
}

TransferResult StoreChannel::put(const QString &localPath, const QString &remoteName,
                                 const Progress &progress, const std::atomic_bool *cancel) {
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        return TransferResult::failure(QStringLiteral("无法读取本地文件（") + file.errorString() +
                                       QStringLiteral("）"));
    // The source reads from file by reference, and file lives until putFrom() returns. The length
    // is the file's size when it was opened.
    const Source source = [&file](char *buffer, qint64 max) { return file.read(buffer, max); };
    return putFrom(source, file.size(), remoteName, progress, cancel);
}

TransferResult StoreChannel::putRest(const QString &, const QString &, qint64, const Progress &,
                                     const std::atomic_bool *) {
    return TransferResult::failure(QStringLiteral("存储不能续传"), TransferResult::Code::Refused);
}

Fetched<int> StoreChannel::dropUnfinished(qint64, const std::function<bool(const QString &)> &) {
    // Zero ended, for a store that keeps nothing half done on its own side.
    return Fetched<int>::of(0);
}

bool isS3StoreUrl(const QString &url) {
    const QString scheme = QUrl(url.trimmed()).scheme().toLower();
    return scheme == QLatin1String("s3") || scheme == QLatin1String("s3+http");
}

std::unique_ptr<StoreChannel> makeStoreChannel(const Config &config) {
    // An empty address means the local store folder.
    if (config.storeUrl.trimmed().isEmpty())
        return std::make_unique<LocalStoreChannel>(config.storeFolder);
    if (isS3StoreUrl(config.storeUrl)) {
        S3StoreChannel::Settings s;
        s.url = config.storeUrl;
        s.accessKey = config.storeAccessKey;
        s.secretKey = config.storeSecretKey;
        // A blank region keeps the default in Settings.
        if (!config.storeRegion.trimmed().isEmpty())
            s.region = config.storeRegion.trimmed();
        s.caFile = config.storeCaFile;
        // Zero or less keeps the default part size; 32 gives 33554432 bytes.
        if (config.storePartMiB > 0)
            s.partBytes = qint64(config.storePartMiB) * 1024 * 1024;
        return std::make_unique<S3StoreChannel>(s);
    }
    // Any other address goes to the curl channel.
    CurlStoreChannel::Settings s;
    s.url = config.storeUrl;
    s.user = config.storeUser;
    s.password = config.storePassword;
    s.port = config.storePort;
    s.passive = config.storePassive;
    s.codePage = config.storeCodePage;
    s.caFile = config.storeCaFile;
    s.knownHostsFile = config.storeKnownHosts;
    return std::make_unique<CurlStoreChannel>(s);
}

namespace {
using Clock = std::chrono::steady_clock;
// A channel left longer than this is closed at the next take, not on a timer.
constexpr auto idleLimit = std::chrono::seconds(60);
constexpr size_t keptAtMost = 2;

struct KeptChannel {
    QString key;
    std::unique_ptr<StoreChannel> channel;
    Clock::time_point since;
};

std::mutex keptMutex;

// Never destroyed: the program's end closes the sockets, without a QUIT to wait for.
std::vector<KeptChannel> &keptChannels() {
    static auto *kept = new std::vector<KeptChannel>;
    return *kept;
}

bool networkStore(const Config &config) {
    return !config.storeUrl.trimmed().isEmpty();
}

// Everything that decides where a channel signs in and how it speaks. Held in memory only.
QString keyOf(const Config &config) {
    // The fields are joined with NUL characters so that one field's end cannot be read as the next
    // one's start. The password and secret key are in the key, so changed credentials never find
    // an old channel.
    return QStringList{config.storeUrl,
                       config.storeUser,
                       config.storePassword,
                       QString::number(config.storePort),
                       config.storePassive ? QStringLiteral("1") : QStringLiteral("0"),
                       config.storeCodePage,
                       config.storeCaFile,
                       config.storeKnownHosts,
                       config.storeAccessKey,
                       config.storeSecretKey,
                       config.storeRegion,
                       QString::number(config.storePartMiB)}
        .join(QChar(0));
}
} // namespace

std::unique_ptr<StoreChannel> takeStoreChannel(const Config &config) {
    // The local folder is never kept, and a new channel is made each time.
    if (!networkStore(config))
        return makeStoreChannel(config);
    const QString key = keyOf(config);
    std::unique_ptr<StoreChannel> found;
    std::vector<KeptChannel> expired; // closed outside the lock
    {
        const std::lock_guard<std::mutex> lock(keptMutex);
        std::vector<KeptChannel> &kept = keptChannels();
        const Clock::time_point now = Clock::now();
        // One pass drops every expired entry and takes at most the first live match. An expired
        // entry with the same key is dropped, not returned.
        for (auto it = kept.begin(); it != kept.end();) {
            if (now - it->since > idleLimit) {
                expired.push_back(std::move(*it));
                it = kept.erase(it);
            } else if (!found && it->key == key) {
                found = std::move(it->channel);
                it = kept.erase(it);
            } else {
                ++it;
            }
        }
    }
    // With no match, the new channel has to sign in again.
    return found ? std::move(found) : makeStoreChannel(config);
}

void keepStoreChannel(const Config &config, std::unique_ptr<StoreChannel> channel) {
    // A null channel or a local one is simply destroyed here.
    if (!channel || !networkStore(config))
        return;
    // This vector is declared before the lock_guard, so it is destroyed after the lock is
    // released, and the channels pushed out close outside the lock.
    std::vector<KeptChannel> dropped;
    const std::lock_guard<std::mutex> lock(keptMutex);
    std::vector<KeptChannel> &kept = keptChannels();
    kept.push_back({keyOf(config), std::move(channel), Clock::now()});
    // The oldest entries go first: a third channel kept pushes out the first one.
    while (kept.size() > keptAtMost) {
        dropped.push_back(std::move(kept.front()));
        kept.erase(kept.begin());
    }
}
