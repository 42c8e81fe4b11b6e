/*
 * Drives one non-blocking IPv4 socket, wrapped in an OpenSSL client session after startTls(), as a
 * blocking connection in which poll and a deadline bound every wait. open() must succeed before
 * startTls(), send(), receive() or answer() do anything useful. close() frees the SSL object, the
 * context and the descriptor. readSome() hides whether bytes come from SSL_read or recv and turns
 * "try again" into wantRead or wantWrite. m_buffer holds bytes read but not yet handed out:
 * receive() drains it first, waitReadable() and an incomplete answer() fill it, and waitClosed()
 * drops it.
 */
#include "rawhttp.h"

#include <QDeadlineTimer>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Negative sentinels that readSome returns in place of a byte count, so they never collide with 0
// (the end of the connection) or a positive length; receive maps them to POLLIN or POLLOUT.
constexpr int wantRead = -1;
constexpr int wantWrite = -2;

// Milliseconds left before the deadline, clamped at 0 so that an expired deadline makes poll check
// once without blocking.
int remaining(const QDeadlineTimer &deadline) {
    return int(qMax<qint64>(0, deadline.remainingTime()));
}

// Takes the oldest queued OpenSSL error and empties the queue so that a later call does not report
// a stale one; with nothing queued, the failure came from a system call, so errno's text is used
// instead.
QString sslError() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0)
        return QString::fromLocal8Bit(strerror(errno));
    // ERR_error_string_n cuts the text to fit the buffer and always terminates it.
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return QString::fromLatin1(text);
}
} // namespace

// A linear scan that compares names case-insensitively; an absent name gives an empty list.
QList<QByteArray> RawHttp::Answer::values(const QByteArray &name) const {
    QList<QByteArray> found;
    for (const auto &header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            found.append(header.second);
    return found;
}

RawHttp::~RawHttp() {
    close();
}

// Each handle is freed only when it is set and is then reset, so a second call (the destructor
// after an explicit close()) does nothing more; bytes read but not taken are dropped with the
// connection.
void RawHttp::close() {
    if (m_ssl)
        SSL_free(m_ssl);
    if (m_ctx)
        SSL_CTX_free(m_ctx);
    if (m_fd >= 0)
        ::close(m_fd);
    m_ssl = nullptr;
    m_ctx = nullptr;
    m_fd = -1;
    m_closed = true;
    m_buffer.clear();
}

// Records the reason for error() and returns false, so each failing path ends in a single return.
bool RawHttp::fail(const QString &why) {
    m_error = why;
    return false;
}

// Retries poll when a signal interrupts it; it is true once any event arrives, including an error
// or a hang-up, which the next read or write then reports, and false at the time-out.
bool RawHttp::wait(short events, int timeoutMs) {
    pollfd p{m_fd, events, 0};
    int n;
    do
        n = ::poll(&p, 1, timeoutMs);
    while (n < 0 && errno == EINTR);
    return n > 0;
}

bool RawHttp::open(const QString &host, int port, const QString &from, int timeoutMs) {
    // A peer that ends the connection while the test still writes is an answer to read, not
    // a signal that ends the test (OpenSSL writes without MSG_NOSIGNAL).
    static const bool ignored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    Q_UNUSED(ignored);
    // Frees any earlier connection first, so one object can serve several connections in a test.
    close();
    m_error.clear();
    // Non-blocking from the start, so connect and every later call can be bounded by poll instead
    // of blocking.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return fail(QString::fromLocal8Bit(strerror(errno)));
    // Binding before connect fixes the source address; the port stays zero, so the system picks
    // it.
    if (!from.isEmpty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, from.toLatin1().constData(), &local.sin_addr) != 1)
            return fail(QStringLiteral("no IPv4 address: ") + from);
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
            return fail(QString::fromLocal8Bit(strerror(errno)));
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(quint16(port));
    if (inet_pton(AF_INET, host.toLatin1().constData(), &peer.sin_addr) != 1)
        return fail(QStringLiteral("no IPv4 address: ") + host);
    // A non-blocking connect normally returns EINPROGRESS; writability then means the attempt
    // ended, and SO_ERROR tells whether it succeeded or was refused.
    if (::connect(m_fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS)
            return fail(QString::fromLocal8Bit(strerror(errno)));
        if (!wait(POLLOUT, timeoutMs))
            return fail(QStringLiteral("no connection within the time-out"));
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0)
            return fail(QString::fromLocal8Bit(strerror(error)));
    }
    // Each piece a test sends leaves at once, as it would from a client far away.
    const int on = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Only now is the connection counted as open; each failure above leaves m_closed true from
    // close(), so isOpen() stays false.
    m_closed = false;
    return true;
}

bool RawHttp::startTls(const Tls &tls, int timeoutMs) {
    if (!isOpen())
        return fail(QStringLiteral("not connected"));
    // The context and the SSL object live in members, so close() frees them even when a later step
    // fails.
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (!m_ctx)
        return fail(sslError());
    if (SSL_CTX_load_verify_locations(m_ctx, tls.caFile.toLocal8Bit().constData(), nullptr) != 1)
        return fail(sslError());
    // With SSL_VERIFY_PEER and no callback, the handshake fails when the peer's chain does not
    // lead to a certificate from caFile.
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    if (tls.minVersion)
        SSL_CTX_set_min_proto_version(m_ctx, tls.minVersion);
    if (tls.maxVersion)
        SSL_CTX_set_max_proto_version(m_ctx, tls.maxVersion);
    // The cipher list governs TLS 1.2 and older suites only; TLS 1.3 suites are set by another
    // call, so they keep OpenSSL's defaults.
    if (!tls.ciphers.isEmpty() && SSL_CTX_set_cipher_list(m_ctx, tls.ciphers.constData()) != 1)
        return fail(sslError());
    // Partial writes let SSL_write return after part of a large buffer. A moving write buffer lets
    // send() retry after a wait from the same offset without OpenSSL rejecting the retry.
    SSL_CTX_set_mode(m_ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    m_ssl = SSL_new(m_ctx);
    if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1)
        return fail(sslError());
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), "127.0.0.1");
    // One deadline spans every round of the handshake, so a peer that answers slowly over several
    // steps still stops at timeoutMs in total.
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const int done = SSL_connect(m_ssl);
        if (done == 1)
            return true;
        const int why = SSL_get_error(m_ssl, done);
        // On a non-blocking socket, SSL_connect returns whenever it needs the peer; poll in the
        // direction it asks for, then call it again.
        if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
            if (!wait(why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, remaining(deadline)))
                return fail(QStringLiteral("no TLS handshake within the time-out"));
            continue;
        }
        // A failed handshake marks the connection closed, so later send() and receive() calls stop
        // at once.
        m_closed = true;
        return fail(QStringLiteral("TLS handshake failed: ") + sslError());
    }
}

QString RawHttp::tlsAgreed() const {
    if (!m_ssl)
        return QString();
    return QString::fromLatin1(SSL_get_version(m_ssl)) + QLatin1Char(' ') +
           QString::fromLatin1(SSL_get_cipher_name(m_ssl));
}

bool RawHttp::send(const QByteArray &bytes, int timeoutMs) {
    // One deadline covers the whole buffer, not each piece.
    const QDeadlineTimer deadline(timeoutMs);
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        if (!isOpen())
            return fail(QStringLiteral("the connection is closed"));
        const char *data = bytes.constData() + sent;
        // At most 1 MiB (1 << 20 bytes) per call keeps the count within SSL_write's int; a 3 MiB
        // buffer leaves in at least three calls.
        const int size = int(qMin<qsizetype>(bytes.size() - sent, 1 << 20));
        short waitFor = POLLOUT;
        if (m_ssl) {
            const int n = SSL_write(m_ssl, data, size);
            if (n > 0) {
                sent += n;
                continue;
            }
            const int why = SSL_get_error(m_ssl, n);
            // SSL_write can need to read from the peer first, so the direction to poll comes from
            // SSL_get_error.
            if (why == SSL_ERROR_WANT_READ)
                waitFor = POLLIN;
            else if (why != SSL_ERROR_WANT_WRITE)
                return fail(QStringLiteral("sending failed: ") + sslError());
        } else {
            // MSG_NOSIGNAL makes a write to a peer that has gone return EPIPE instead of raising
            // SIGPIPE; that error then ends the loop as a failure.
            const ssize_t n = ::send(m_fd, data, size_t(size), MSG_NOSIGNAL);
            if (n > 0) {
                sent += n;
                continue;
            }
            // EAGAIN means the socket's send buffer is full; it and EINTR fall through to the poll
            // below and then retry.
            if (errno != EAGAIN && errno != EINTR)
                return fail(QStringLiteral("sending failed: ") +
                            QString::fromLocal8Bit(strerror(errno)));
        }
        if (!wait(waitFor, remaining(deadline)))
            return fail(QStringLiteral("the bytes did not leave within the time-out"));
    }
    return true;
}

// Returns a positive count, wantRead or wantWrite when it must wait, or 0 after marking the
// connection closed.
int RawHttp::readSome(char *data, int size) {
    if (m_ssl) {
        const int n = SSL_read(m_ssl, data, size);
        if (n > 0)
            return n;
        const int why = SSL_get_error(m_ssl, n);
        if (why == SSL_ERROR_WANT_READ)
            return wantRead;
        if (why == SSL_ERROR_WANT_WRITE)
            return wantWrite;
        // Any other SSL error, including a clean close_notify or a reset, counts as the end;
        // emptying the queue keeps it out of a later sslError().
        ERR_clear_error();
        m_closed = true; // an orderly end, or a reset
        return 0;
    }
    // recv returning 0 is the peer's orderly end; errors other than EAGAIN and EINTR, such as a
    // reset, end the connection too.
    const ssize_t n = ::recv(m_fd, data, size_t(size), 0);
    if (n > 0)
        return int(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return wantRead;
    m_closed = true;
    return 0;
}

QByteArray RawHttp::receive(int timeoutMs, int max) {
    // Buffered bytes come first, without waiting and even after the connection closed: with 100
    // bytes buffered and max 64, 64 are returned and 36 stay.
    if (!m_buffer.isEmpty()) {
        const QByteArray out = m_buffer.left(max);
        m_buffer.remove(0, out.size());
        return out;
    }
    if (!isOpen())
        return QByteArray();
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray out(max, Qt::Uninitialized);
    for (;;) {
        const int n = readSome(out.data(), max);
        if (n > 0) {
            out.truncate(n);
            return out;
        }
        // An empty result with closed() true means the end of the connection; an empty result with
        // closed() false means a time-out.
        if (n == 0)
            return QByteArray();
        if (!wait(n == wantRead ? POLLIN : POLLOUT, remaining(deadline)))
            return QByteArray();
    }
}

// Fills m_buffer only when it is empty, so the bytes stay for receive() or answer(); the end of
// the connection also counts as readable.
bool RawHttp::waitReadable(int timeoutMs) {
    if (m_buffer.isEmpty())
        m_buffer = receive(timeoutMs);
    return !m_buffer.isEmpty() || closed();
}

std::optional<RawHttp::Answer> RawHttp::answer(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // Everything read stays for a later call until a whole answer is taken from it: a test
    // may look for an answer without waiting while it still sends.
    QByteArray raw = m_buffer;
    m_buffer.clear();
    // raw keeps every byte this call owns, even those already parsed, so incomplete() can put all
    // of it back; got is the part not yet parsed.
    QByteArray got = raw;
    // Reads one piece into both copies; false at the time-out or the end of the connection.
    const auto more = [&] {
        const QByteArray piece = receive(remaining(deadline));
        got += piece;
        raw += piece;
        return !piece.isEmpty();
    };
    // Restores everything, so a later call parses again from the start of the head.
    const auto incomplete = [&] {
        m_buffer = raw;
        return std::nullopt;
    };
    for (;;) {
        qsizetype headEnd;
        while ((headEnd = got.indexOf("\r\n\r\n")) < 0)
            if (!more())
                return incomplete();
        // Split on LF only; trimmed() below strips each line's trailing CR.
        const QList<QByteArray> lines = got.left(headEnd).split('\n');
        got.remove(0, headEnd + 4);
        // "HTTP/1.1 204 No Content" splits into "HTTP/1.1", "204", ..., giving status 204.
        const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
        if (statusLine.size() < 2 || !statusLine.first().startsWith("HTTP/1."))
            return incomplete();
        Answer a;
        a.status = statusLine.at(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
            if (colon > 0)
                a.headers.append(
                    {lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed()});
        }
        // An interim 1xx head has no body; the loop parses the next head from the bytes after it.
        if (a.status >= 100 && a.status < 200)
            continue;
        const QList<QByteArray> encoding = a.values("Transfer-Encoding");
        const QList<QByteArray> length = a.values("Content-Length");
        // The last Transfer-Encoding value decides, and chunked wins over any Content-Length.
        if (!encoding.isEmpty() && encoding.last().toLower().contains("chunked")) {
            for (;;) {
                qsizetype lineEnd;
                while ((lineEnd = got.indexOf("\r\n")) < 0)
                    if (!more())
                        return incomplete();
                bool read = false;
                // The hex size before any ";" extension: "1a;x=y" gives 26; a line that is not hex
                // makes the answer incomplete.
                const qint64 size =
                    got.left(lineEnd).split(';').first().trimmed().toLongLong(&read, 16);
                if (!read)
                    return incomplete();
                // Needs the size line, CRLF, the data and CRLF: for size 26 with lineEnd 2 that is
                // 2+2+26+2 = 32 bytes.
                while (got.size() < lineEnd + 2 + size + 2)
                    if (!more())
                        return incomplete();
                a.body += got.mid(lineEnd + 2, size);
                got.remove(0, lineEnd + 2 + size + 2);
                if (size == 0)
                    break; // no trailer fields expected of this server
            }
        } else if (!length.isEmpty()) {
            // The first Content-Length value is used; one that is not a number reads as 0, which
            // gives an empty body.
            const qint64 size = length.first().toLongLong();
            while (got.size() < size)
                if (!more())
                    return incomplete();
            a.body = got.left(size);
            got.remove(0, size);
        } else if (a.status != 204 && a.status != 304) {
            // Reads until a time-out or the end; when only the time-out stopped it, the answer is
            // not whole.
            while (more()) {
            }
            if (!closed())
                return incomplete();
            a.body = got;
            got.clear();
        }
        // Bytes past this answer, such as a pipelined next one, stay for the next call.
        m_buffer = got;
        return a;
    }
}

bool RawHttp::waitClosed(int timeoutMs) {
    // Drops buffered bytes, then reads and discards until the peer ends the connection or the
    // deadline passes; each read gets only the time that is left.
    const QDeadlineTimer deadline(timeoutMs);
    m_buffer.clear();
    while (isOpen() && !deadline.hasExpired())
        receive(remaining(deadline));
    return closed();
}
