/*
 * Holds what every libcurl transfer shares: a one-time global set-up, an owning handle whose
 * prepare() rebuilds the shared options on each use, and helpers for the latest answer's header,
 * status and failure text. A caller prepares a handle, adds its own options, performs it, then may
 * query it; storeCurlSetup() fills the CurlSetup for store channels.
 */
#include "curlcommon.h"

#include <QFile>

#include <curl/curl.h>

#include <mutex>

void initCurlOnce() {
    // call_once runs the global set-up a single time even when several threads reach it together.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {
// On the main thread, before any other starts: libcurl's set-up is not thread-safe, and the
// error state OpenSSL makes for the thread that first sets it up is never freed when that
// thread is a worker that ends before the program does.
const bool curlReadyAtStart = (initCurlOnce(), true);
} // namespace

CurlEasy::~CurlEasy() {
    clear();
}

// Frees this object's own handle before taking the other's, and nulls the other's so only one
// owner cleans it up; the self check keeps a self-move from freeing the handle it keeps.
CurlEasy &CurlEasy::operator=(CurlEasy &&other) noexcept {
    if (this != &other) {
        clear();
        m_handle = other.m_handle;
        other.m_handle = nullptr;
    }
    return *this;
}

void CurlEasy::clear() {
    if (m_handle)
        curl_easy_cleanup(m_handle);
    m_handle = nullptr;
}

CURL *CurlEasy::prepare(const CurlSetup &setup) {
    initCurlOnce();
    // curl_easy_reset drops every option the previous transfer set but keeps its connections, so
    // each use starts from the shared options alone.
    if (!m_handle)
        m_handle = curl_easy_init();
    else
        curl_easy_reset(m_handle);
    if (!m_handle)
        return nullptr;
    CURL *c = m_handle;
    // Time-outs by alarm signal would hit whatever thread the process is running.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // libcurl's defaults, said here so that no user can lose them by accident.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    if (!setup.caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, QFile::encodeName(setup.caFile).constData());
    if (setup.connectTimeoutMs > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, setup.connectTimeoutMs);
    // With a limit of one byte a second, a stallSeconds of 30 ends a transfer whose speed stays
    // under that for 30 seconds.
    if (setup.stallSeconds > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, setup.stallSeconds);
    }
    if (setup.timeoutMs > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, setup.timeoutMs);
    if (setup.protocols) {
        // Redirects get the same list, so a followed redirect cannot move to a scheme the first
        // request could not use.
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, setup.protocols);
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, setup.protocols);
    }
    if (!setup.userAgent.isEmpty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, setup.userAgent.constData());
    if (setup.errorBuffer) {
        // Emptied first, so a caller reading it after a successful transfer finds no message left
        // from an earlier one.
        setup.errorBuffer[0] = '\0';
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, setup.errorBuffer);
    }
    return c;
}

std::optional<QByteArray> curlHeader(CURL *handle, const char *name) {
    curl_header *h = nullptr;
    // Index 0 first tells how many headers share the name; with two, the second call fetches index
    // 1, the last.
    if (curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h)
        return std::nullopt;
    if (h->amount > 1 &&
        (curl_easy_header(handle, name, h->amount - 1, CURLH_HEADER, -1, &h) != CURLHE_OK || !h))
        return std::nullopt;
    return QByteArray(h->value);
}

int curlStatus(CURL *handle) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return int(status);
}

QString curlFailureText(int code) {
    switch (CURLcode(code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("无法连接到文件服务器");
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return QStringLiteral("文件服务器没有响应");
    case CURLE_LOGIN_DENIED:
        return QStringLiteral("文件服务器拒绝了登录");
    case CURLE_REMOTE_FILE_NOT_FOUND:
        return QStringLiteral("服务器上没有这个文件");
    case CURLE_UPLOAD_FAILED:
        return QStringLiteral("文件服务器拒绝接收文件");
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_QUOTE_ERROR:
        return QStringLiteral("文件服务器拒绝了操作");
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_COULDNT_RETR_FILE:
        return QStringLiteral("传输中断");
    case CURLE_READ_ERROR:
        return QStringLiteral("无法读取本地文件");
    case CURLE_WRITE_ERROR:
        return QStringLiteral("无法写入本地文件");
    case CURLE_ABORTED_BY_CALLBACK:
        return QStringLiteral("传输已取消");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSH:
        return QStringLiteral("无法建立安全连接");
    case CURLE_REMOTE_DISK_FULL:
        return QStringLiteral("文件服务器空间不足");
    default:
        return QString(); // the caller names the code
    }
}

CurlSetup storeCurlSetup(int connectTimeoutSeconds, int stallSeconds, bool tls,
                         const QString &caFile, char *errorBuffer) {
    CurlSetup setup;
    // Seconds to milliseconds: 20 becomes 20000, and 0 stays 0, leaving libcurl's own wait.
    setup.connectTimeoutMs = long(connectTimeoutSeconds) * 1000;
    setup.stallSeconds = long(stallSeconds);
    if (tls)
        setup.caFile = caFile;
    setup.errorBuffer = errorBuffer;
    return setup;
}
