#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

typedef void CURL;

// The one libcurl setup of the program: every transfer (the store channels, the service, the
// update download, the lookup page) takes its handle and shared options from here and adds
// only what is its own.

// curl_global_init, once for the whole program, before the first handle.
void initCurlOnce();

// What every handle is given the same way. Certificates are always checked and TLS is 1.2 at
// least; each user says how long it waits and which certificates it trusts.
struct CurlSetup {
    long connectTimeoutMs = 0; // 0: libcurl's own
    long stallSeconds = 0;     // given up after this long under a byte a second; 0: never
    long timeoutMs = 0;        // the whole transfer at most; 0: no limit
    QString caFile;            // certificates trusted instead of the system's; empty: the system's
    const char *protocols = nullptr; // the schemes allowed ("http,https"); null: any
    QByteArray userAgent;            // empty: none sent
    char *errorBuffer = nullptr;     // CURL_ERROR_SIZE bytes for libcurl's words, when given
};

// The setup of a store channel: its connect wait and stall limit, and its certificates only
// where it speaks TLS.
CurlSetup storeCurlSetup(int connectTimeoutSeconds, int stallSeconds, bool tls,
                         const QString &caFile, char *errorBuffer);

// An easy handle, cleaned up with its owner.
class CurlEasy {
public:
    CurlEasy() = default;
    ~CurlEasy();
    CurlEasy(const CurlEasy &) = delete;
    CurlEasy &operator=(const CurlEasy &) = delete;
    CurlEasy(CurlEasy &&other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
    CurlEasy &operator=(CurlEasy &&other) noexcept;

    // The handle with the shared options set and nothing else: made on the first call, reset
    // on later ones, which keeps its connections for the next transfer. Null when libcurl
    // cannot make one.
    CURL *prepare(const CurlSetup &setup);
    CURL *get() const { return m_handle; }
    void clear();

private:
    CURL *m_handle = nullptr;
};

// A header of the latest answer (not of a 1xx answer before it, nor of a redirect already
// followed); the last of several of the name. Nothing when the answer has none. Within a
// callback it sees the head as far as it has come.
std::optional<QByteArray> curlHeader(CURL *handle, const char *name);

// The status of the latest answer as far as it has come; 0 before one.
int curlStatus(CURL *handle);

// A libcurl result code in the user's words; empty for a code without words of its own (the
// caller names the code).
QString curlFailureText(int code);
