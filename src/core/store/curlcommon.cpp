#include "curlcommon.h"

#include <curl/curl.h>

#include <mutex>

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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

