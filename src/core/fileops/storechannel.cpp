/*
 * Checks remote file names and picks the store channel. A store URL that is blank after trimming
 * gives a local folder channel; any other URL gives a curl channel carrying the configured
 * connection settings.
 */
#include "storechannel.h"

#include "config.h"
#include "curlstorechannel.h"
#include "localstorechannel.h"

// Answers the first reason a name is refused, or an empty string when it passes.
QString hostileNameReason(const QString &remoteName) {
    if (remoteName.isEmpty() || remoteName == QLatin1String(".") ||
        remoteName == QLatin1String(".."))
        return QStringLiteral("文件名无效");
    for (const QChar c : remoteName) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return QStringLiteral("文件名含有路径分隔符");
        // Below 0x20, DEL and any other Unicode control character count as control characters.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
            return QStringLiteral("文件名含有控制字符");
    }
    return QString();
}

QString StoreChannel::nameProblem(const QString &remoteName) const {
    return hostileNameReason(remoteName);
}

std::unique_ptr<StoreChannel> makeStoreChannel(const Config &config) {
    if (config.storeUrl.trimmed().isEmpty())
        return std::make_unique<LocalStoreChannel>(config.storeFolder);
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
