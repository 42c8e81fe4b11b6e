#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

struct ssl_st;
struct ssl_ctx_st;

// One connection to a server made by hand, plain TCP with TLS on top when asked: for the tests
// that send what no HTTP library would (a head that trickles, two lengths, a NUL, a handshake
// that never starts) and read exactly what comes back. Blocking, each wait bounded by its own
// time-out; one thread at a time per connection.
class RawHttp {
public:
    struct Tls {
        QString caFile; // the certificates trusted; the peer is verified against them
        // The TLS 1.2 suites offered (OpenSSL's names); empty: OpenSSL's defaults.
        QByteArray ciphers;
        int minVersion = 0; // TLS1_2_VERSION and so on; 0: OpenSSL's defaults
        int maxVersion = 0;
    };

    struct Answer {
        int status = 0;
        QList<QPair<QByteArray, QByteArray>> headers; // in the order sent
        QByteArray body;                              // chunks joined
        // Every value of the header name (any case), in the order sent.
        QList<QByteArray> values(const QByteArray &name) const;
    };

    RawHttp() = default;
    ~RawHttp();
    RawHttp(const RawHttp &) = delete;
    RawHttp &operator=(const RawHttp &) = delete;

    // Connects to host:port (numeric IPv4) from the local address from (empty: the system's
    // choice; any 127.x.y.z reaches a loopback server and is a client address of its own).
    bool open(const QString &host, int port, const QString &from = QString(), int timeoutMs = 5000);
    // The TLS handshake over the open connection.
    bool startTls(const Tls &tls, int timeoutMs = 5000);
    // Sends all of bytes; false when the peer ended or reset the connection first, or the
    // bytes did not leave within timeoutMs. What the peer sent before stays to be read.
    bool send(const QByteArray &bytes, int timeoutMs = 5000);
    // Up to max bytes that arrive within timeoutMs (0: only what is there already); empty at
    // the time-out or at the end of the connection (then closed() is true).
    QByteArray receive(int timeoutMs, int max = 65536);
    // True when bytes arrive within timeoutMs, or the peer ends the connection; the bytes stay
    // for receive() or answer().
    bool waitReadable(int timeoutMs);
    // One whole answer: the head, then the body by its length, its chunks, or to the end. None
    // when it is not all there within timeoutMs or does not read as HTTP/1.x. An interim
    // answer (100 Continue) is passed over.
    std::optional<Answer> answer(int timeoutMs);
    // True when the peer ends the connection within timeoutMs; what it sends before is dropped.
    bool waitClosed(int timeoutMs);

    bool isOpen() const { return m_fd >= 0 && !m_closed; }
    // The peer ended or reset the connection (or it was never made).
    bool closed() const { return m_closed; }
    QString error() const { return m_error; }
    // The TLS version and suite agreed on ("TLSv1.2 ECDHE-RSA-AES128-GCM-SHA256"), empty
    // without TLS.
    QString tlsAgreed() const;
    void close();

private:
    bool fail(const QString &why);
    // Waits until the socket is readable (events POLLIN) or writable (POLLOUT).
    bool wait(short events, int timeoutMs);
    int readSome(char *data, int size);

    int m_fd = -1;
    ssl_ctx_st *m_ctx = nullptr;
    ssl_st *m_ssl = nullptr;
    bool m_closed = true;
    QString m_error;
    QByteArray m_buffer; // read but not yet handed out
};
