/*
 * Serves HTTP or HTTPS on Boost.Beast: an acceptor counts each connection against total and
 * per-address limits, waits for its first bytes, then hands it to a Session that runs on its own
 * strand. A Session reads each head, picks a Route, and either runs the handler on the strand
 * (Inline) or posts it to the Workers pool (Call, Download, Upload). Uploads and downloads move
 * their bytes through a Flow, a bounded buffer that a blocking worker fills or drains while the
 * strand side polls it and asks to be woken. listen runs the io_context on two threads until stop,
 * and a per-session timer closes transfers whose client moves too few bytes.
 */
#include "httpfront.h"

#include "servicelog.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

#include <QHostAddress>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Each transfer's buffer is 256 KiB. The network side moves at most 64 KiB per operation, and an
// upload read waits for min(64 KiB, a quarter of the capacity), which is 64 KiB, of room.
constexpr size_t flowCapacity = 256 * 1024;
constexpr size_t chunkBytes = 64 * 1024;
// Connections past the limits that are being told so at once; beyond these they are closed.
constexpr int refusingAtMost = 256;

// A bounded buffer between a worker, which blocks on it, and a connection's network side,
// which never does: the network side looks at what is there (room, bytes) and, when it must
// wait, asks to be woken by the worker's next change.
class Flow {
public:
    // m_stopping refers to the front's own flag, so a Flow must not outlive HttpFront::Impl.
    // m_wake is called with the flow's mutex held, and the whole buffer is allocated here, once.
    Flow(const std::atomic_bool &stopping, std::function<void()> wake)
        : m_stopping(stopping), m_wake(std::move(wake)), m_buffer(flowCapacity) {}

    // The worker's side.
    bool push(const char *data, size_t size) {
        // Blocks in 250 ms slices, so a server stop is noticed even when nobody notifies. It
        // copies in pieces because putLocked stops at the buffer's physical end. It answers false
        // on abort or stop.
        std::unique_lock<std::mutex> lock(m_mutex);
        while (size > 0) {
            while (!m_aborted && m_used == m_buffer.size()) {
                if (m_stopping) {
                    return false;
                }
                m_changed.wait_for(lock, std::chrono::milliseconds(250));
            }
            if (m_aborted)
                return false;
            const size_t n = putLocked(data, size);
            data += n;
            size -= n;
            // Only wakes the network side once a quarter is buffered (64 KiB here). Smaller writes
            // wait for more bytes or for end(), which always wakes.
            if (m_used >= m_buffer.size() / 4)
                wakeLocked();
        }
        return true;
    }
    // The worker's read of an upload blocks until there are bytes, an end or an abort. Leftover
    // bytes are still handed out after end(), and 0 comes only when the buffer is empty and the
    // end was complete.
    qint64 pull(char *out, qint64 max) {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (m_used == 0 && !m_ended && !m_aborted) {
            if (m_stopping)
                return -1;
            m_changed.wait_for(lock, std::chrono::milliseconds(250));
        }
        // Empty here means ended or aborted. An incomplete end, an abort or a stop all give -1, so
        // the handler can tell a cut body from a finished one.
        if (m_used == 0)
            return m_ended && m_complete ? 0 : -1;
        const size_t n = takeLocked(out, size_t(std::max<qint64>(0, max)));
        // Wakes the reader once at least a quarter is free, matching the room readUpload waits
        // for.
        if (m_buffer.size() - m_used >= m_buffer.size() / 4)
            wakeLocked();
        return qint64(n);
    }

    // Either side: no more bytes will come; complete says whether all that was due came.
    void end(bool complete) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The first end wins. cut()'s end(false) after a complete end leaves the outcome complete.
        if (m_ended)
            return;
        m_ended = true;
        m_complete = complete;
        m_changed.notify_all();
        wakeLocked();
    }
    // The taking side is gone: a waiting giver stops.
    void abort() {
        // Does not mark the flow ended. push answers false at once, and pull on an empty buffer
        // answers -1.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_aborted = true;
        m_changed.notify_all();
    }

    // The network's side.
    size_t room() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_buffer.size() - m_used;
    }
    // Never blocks and drops whatever does not fit, so the caller sizes its data by room() first.
    // readUpload reads at most room() bytes, so nothing is lost there.
    void put(const char *data, size_t size) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        while (size > 0 && m_used < m_buffer.size()) {
            const size_t n = putLocked(data, size);
            data += n;
            size -= n;
        }
        m_changed.notify_all();
    }
    // Notifies a worker blocked in push, since room has just been made.
    size_t take(char *out, size_t max) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const size_t n = takeLocked(out, max);
        if (n > 0)
            m_changed.notify_all();
        return n;
    }
    // True when there is nothing to take and more may come.
    bool dry(bool *ended, bool *complete) {
        // Also reports ended and complete, which writeStream needs to choose between waiting,
        // finishing and cutting.
        const std::lock_guard<std::mutex> lock(m_mutex);
        *ended = m_ended;
        *complete = m_complete;
        return m_used == 0 && !m_ended;
    }
    // The network side waits: the next change wakes it (once).
    void waitForChange() {
        // Arms a one-shot wake. Callers look at the flow again after this, because a change made
        // just before arming would otherwise never wake them.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting = true;
    }

private:
    // As much as fits before the buffer's end or its head.
    size_t putLocked(const char *data, size_t size) {
        // Tail = (head + used) mod size. Example with 256 KiB: head 200 KiB and used 50 KiB give a
        // tail of 250 KiB, so at most 6 KiB fit now and the caller loops to wrap to index 0.
        const size_t tail = (m_head + m_used) % m_buffer.size();
        const size_t n = std::min({size, m_buffer.size() - m_used, m_buffer.size() - tail});
        std::memcpy(m_buffer.data() + tail, data, n);
        m_used += n;
        return n;
    }
    // Copies in at most two pieces: up to the buffer's end, then from index 0.
    size_t takeLocked(char *out, size_t max) {
        size_t done = 0;
        while (done < max && m_used > 0) {
            const size_t n = std::min({max - done, m_used, m_buffer.size() - m_head});
            std::memcpy(out + done, m_buffer.data() + m_head, n);
            m_head = (m_head + n) % m_buffer.size();
            m_used -= n;
            done += n;
        }
        return done;
    }
    // m_wake only posts to the strand, so calling it under the mutex cannot re-enter the flow.
    void wakeLocked() {
        if (!m_waiting)
            return;
        m_waiting = false;
        m_wake();
    }

    const std::atomic_bool &m_stopping;
    std::function<void()> m_wake;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<char> m_buffer;
    size_t m_head = 0;
    size_t m_used = 0;
    bool m_ended = false;
    bool m_complete = false;
    bool m_aborted = false;
    // Set by the network side in waitForChange and cleared by the wake it asked for.
    bool m_waiting = false;
};

// The bounded pool of workers. Calls go first; a transfer holds its worker for as long as the
// bytes flow, so transfers get at most all workers but one, which stays for the calls.
class Workers {
public:
    // Transfers may hold threads - 1 workers, at least one. With 4 threads, 3 transfers run at
    // once and one worker stays free for calls; with 1 thread, a transfer can take the only
    // worker.
    void start(int threads) {
        m_transfersAtMost = std::max(1, threads - 1);
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { run(); });
    }
    void post(std::function<void()> job, bool transfer) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            (transfer ? m_transfers : m_calls).push_back(std::move(job));
        }
        m_ready.notify_one();
    }
    // Jobs already running are waited for. Their flows give up within 250 ms once the front's
    // stopping flag is set. Queued jobs are dropped unrun, which releases the sessions they hold.
    void stop() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_ready.notify_all();
        for (std::thread &t : m_threads)
            t.join();
        m_threads.clear();
        m_calls.clear();
        m_transfers.clear();
    }

private:
    // Each loop takes a queued call first. It takes a transfer only while fewer than
    // m_transfersAtMost are running, so calls never wait behind the cap.
    void run() {
        for (;;) {
            std::function<void()> job;
            bool transfer = false;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_ready.wait(lock, [this] {
                    return m_stopping || !m_calls.empty() ||
                           (!m_transfers.empty() && m_running < m_transfersAtMost);
                });
                // A stop is honoured before any queued job, so jobs still queued never run.
                if (m_stopping)
                    return;
                if (!m_calls.empty()) {
                    job = std::move(m_calls.front());
                    m_calls.pop_front();
                } else {
                    job = std::move(m_transfers.front());
                    m_transfers.pop_front();
                    transfer = true;
                    ++m_running;
                }
            }
            // Runs outside the lock, so other workers keep taking jobs during long transfers.
            job();
            job = nullptr; // what it holds goes before the next is taken
            if (transfer) {
                {
                    const std::lock_guard<std::mutex> lock(m_mutex);
                    --m_running;
                }
                // notify_all, because a thread blocked by the cap may now take a queued transfer.
                m_ready.notify_all();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_calls;
    std::deque<std::function<void()>> m_transfers;
    std::vector<std::thread> m_threads;
    int m_transfersAtMost = 1;
    int m_running = 0;
    bool m_stopping = false;
};

// One registered endpoint. A bodyLimit of 0 falls back to the config's maxJsonBytes, and tooLarge
// replaces the default 413 message for POST, PUT and PATCH.
struct Route {
    std::string method;
    std::string path;
    HttpFront::Kind kind = HttpFront::Kind::Call;
    HttpFront::Handler handler;
    HttpFront::UploadHandler upload;
    qint64 bodyLimit = 0;
    std::string tooLarge;

    // The path, where each "{number}" of it stands for 1 to 18 digits, which become the
    // captures.
    bool matches(const std::string &target, std::vector<std::string> *captures) const {
        // Walks pattern and target together, comparing literal bytes exactly (case matters).
        // "/files/{number}/data" matches "/files/42/data" with captures {"42"}; it fails on
        // "/files/x/data" (no digits) and on 19 or more digits, because the count stops at 19 and
        // is then rejected instead of being split.
        static const std::string number = "{number}";
        std::vector<std::string> found;
        size_t p = 0;
        size_t t = 0;
        while (p < path.size()) {
            if (path.compare(p, number.size(), number) == 0) {
                size_t digits = 0;
                while (t + digits < target.size() && digits <= 18 &&
                       std::isdigit(static_cast<unsigned char>(target[t + digits])))
                    ++digits;
                if (digits == 0 || digits > 18)
                    return false;
                found.push_back(target.substr(t, digits));
                t += digits;
                p += number.size();
            } else if (t < target.size() && path[p] == target[t]) {
                ++p;
                ++t;
            } else {
                return false;
            }
        }
        // The whole target must be used: "/files/42/data/x" fails even though the pattern is
        // exhausted.
        if (t != target.size())
            return false;
        *captures = std::move(found);
        return true;
    }
};

bool hasControl(const std::string &s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes of 0x80 and above pass, so UTF-8 text is accepted.
        return u < 0x20 || u == 0x7f;
    });
}

bool hasNul(const std::string &s) {
    return s.find('\0') != std::string::npos;
}

// A dual-stack listener reports IPv4 clients as ::ffff:a.b.c.d. Converting them gives one key per
// client for the per-address counts and the trusted-proxy check.
std::string plainAddress(const tcp::endpoint &peer) {
    net::ip::address a = peer.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
    return a.to_string();
}

} // namespace

// State shared by the acceptor, every Session and the workers. countMutex guards only the three
// counters below, and the rest is set up in listen before the io threads start.
struct HttpFront::Impl {
    Impl(const ServerConfig &c, ErrorWriter e) : config(c), error(std::move(e)) {}

    ServerConfig config;
    ErrorWriter error;
    std::vector<Route> routes;
    std::atomic_bool stopping{false};
    std::atomic_bool serving{false};

    // The connections open, in total and per client address, and those being refused.
    std::mutex countMutex;
    // open and perAddress count admitted connections. refusing counts those admitted only to be
    // told 503, which are capped by refusingAtMost. An address's entry is erased when its count
    // reaches zero.
    int open = 0;
    int refusing = 0;
    std::map<std::string, int> perAddress;

    // Present only when the config asks for TLS. Its presence makes awaitFirstBytes wrap sockets
    // in an ssl_stream.
    std::optional<ssl::context> tls;
    // Declared after what the connections use: destroyed before it.
    net::io_context ioc{2};
    std::optional<tcp::acceptor> acceptor;
    std::optional<net::steady_timer> acceptPause;
    Workers workers;

    void accept();
    template <class Stream>
    void startSession(Stream stream, const std::string &address, bool counted, bool refuse,
                      Clock::time_point accepted);
    void awaitFirstBytes(tcp::socket socket, const std::string &address, bool counted, bool refuse);
    void release(const std::string &address, bool counted);
    // Gives the memory that connections freed back to the system, now and then.
    void trimLater();
    // Bumped by every release and read by trimLater, which skips malloc_trim when nothing closed.
    std::atomic<int> closedSinceTrim{0};
    std::optional<net::steady_timer> trimTimer;

    // The route for the path and method; nullptr with *allowed listing the path's methods.
    const Route *route(const std::string &method, const std::string &path,
                       std::vector<std::string> *captures, std::string *allowed) const {
        // Routes are tried in the order they were added, and the first whose path and method both
        // match wins. Example: with GET /a and DELETE /a, a POST /a returns nullptr with allowed
        // "GET, DELETE", which becomes a 405.
        allowed->clear();
        for (const Route &r : routes) {
            std::vector<std::string> got;
            if (!r.matches(path, &got))
                continue;
            if (r.method == method) {
                *captures = std::move(got);
                return &r;
            }
            if (allowed->find(r.method) == std::string::npos)
                *allowed += (allowed->empty() ? "" : ", ") + r.method;
        }
        return nullptr;
    }
};

namespace {

template <class Stream> constexpr bool isTls = !std::is_same<Stream, beast::tcp_stream>::value;

// One client connection, from the accept to the close. Everything here runs on the
// connection's strand; workers reach it by posting to it.
template <class Stream> class Session : public std::enable_shared_from_this<Session<Stream>> {
public:
    // The read buffer is capped at the header limit plus 16 KiB, so a head at the limit and the
    // start of its body fit, and no client can grow it further.
    Session(HttpFront::Impl &front, Stream stream, std::string address, bool counted, bool refuse,
            Clock::time_point accepted)
        : m_front(front), m_stream(std::move(stream)), m_address(std::move(address)),
          m_counted(counted), m_refuse(refuse), m_accepted(accepted),
          m_buffer(size_t(front.config.headerBytes) + 16 * 1024),
          m_rateTimer(m_stream.get_executor()) {}

    // Runs only when the last holder lets go, including a worker's job, so counts are released
    // only after the worker is done. abort frees a worker still blocked in push.
    ~Session() {
        if (m_flow)
            m_flow->abort();
        m_front.release(m_address, m_counted);
    }

    void start() {
        // The deadline counts from the accept, so waiting for first bytes, the TLS handshake and
        // the first head share one budget.
        lowest().expires_at(m_accepted + std::chrono::seconds(headSeconds()));
        if constexpr (isTls<Stream>) {
            m_stream.async_handshake(ssl::stream_base::server,
                                     [self = this->shared_from_this()](beast::error_code ec) {
                                         if (ec)
                                             return self->drop();
                                         self->readHead(true);
                                     });
        } else {
            readHead(true);
        }
    }

private:
    using Parser = bhttp::request_parser<bhttp::buffer_body>;

    beast::tcp_stream &lowest() { return beast::get_lowest_layer(m_stream); }
    // A refused connection gets at most 5 seconds to send the head that earns it its 503.
    int headSeconds() const {
        return m_refuse ? std::min(m_front.config.headSeconds, 5) : m_front.config.headSeconds;
    }

    // Waits for the next request: a connection idle longer than the keep-alive time is
    // closed, and from its first byte the whole head must arrive within its deadline.
    void readHead(bool first) {
        // Each request gets a fresh parser. Its body limit is unbounded because onHead checks the
        // route's limits itself, before any body is read.
        m_parser.emplace();
        m_parser->header_limit(std::uint32_t(m_front.config.headerBytes));
        m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        m_request = HttpRequest();
        m_response = HttpResponse();
        m_bodyComplete = true;
        if (first) {
            // The deadline set at the accept runs on, through the handshake.
            return bhttp::async_read_header(
                m_stream, m_buffer, *m_parser,
                [self = this->shared_from_this()](beast::error_code ec, size_t) {
                    self->onHead(ec);
                });
        }
        // The head's own deadline starts only once a byte of it has arrived. The idle time before
        // that is governed by keepAliveSeconds.
        const auto readRest = [self = this->shared_from_this()] {
            self->lowest().expires_after(std::chrono::seconds(self->headSeconds()));
            bhttp::async_read_header(self->m_stream, self->m_buffer, *self->m_parser,
                                     [self](beast::error_code ec, size_t) { self->onHead(ec); });
        };
        if (m_buffer.size() > 0)
            return readRest(); // the next request came with the last
        lowest().expires_after(std::chrono::seconds(m_front.config.keepAliveSeconds));
        // Reads just a first chunk into the buffer, so an idle keep-alive connection waits without
        // a head deadline running.
        m_stream.async_read_some(m_buffer.prepare(512), [self = this->shared_from_this(),
                                                         readRest](beast::error_code ec, size_t n) {
            if (ec)
                return self->drop();
            self->m_buffer.commit(n);
            readRest();
        });
    }

    void onHead(beast::error_code ec) {
        // Too large a head gives 431 and a closed connection, since the parser's position in the
        // stream is lost.
        if (ec == bhttp::error::header_limit)
            return refuseHead(431, "too-large", "请求头过大", false);
        // Disconnects, timeouts and truncated TLS end the connection without an answer, since
        // nobody is left to read one.
        if (ec == bhttp::error::end_of_stream || ec == net::error::eof ||
            ec == beast::error::timeout || ec == net::error::operation_aborted ||
            ec == net::error::connection_reset || ec == ssl::error::stream_truncated) {
            return drop();
        }
        if (ec)
            return refuseHead(400, "bad-request", "请求格式不正确", false);
        const auto &message = m_parser->get();
        // A refused connection still has its head read, so the client gets a 503 with Retry-After
        // instead of a bare close. answer(false) then closes it.
        if (m_refuse) {
            m_response.setHeader("Retry-After", "2");
            m_front.error(m_response, 503, "busy", "服务繁忙，请稍后再试");
            return answer(false);
        }
        HttpRequest &req = m_request;
        req.method = std::string(message.method_string());
        req.target = std::string(message.target());
        req.remoteAddress = m_address;
        size_t fields = 0;
        size_t lengths = 0;
        for (const auto &field : message) {
            req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            ++fields;
            if (field.name() == bhttp::field::content_length)
                ++lengths;
        }
        // The field count is checked after collecting, because the parser bounds only the head's
        // bytes, not how many fields it has.
        if (fields > size_t(m_front.config.headerFields))
            return refuseHead(431, "too-large", "请求头过大", false);
        // One length, plainly: two of them, or one beside a transfer coding, is how a request
        // is smuggled past a balancer that reads it otherwise.
        const bool coded = req.hasHeader("Transfer-Encoding");
        if (lengths > 1 || (lengths == 1 && coded))
            return refuseHead(400, "bad-request", "请求格式不正确", false);
        if (!Http::splitTarget(req.target, &req.path, &req.params))
            return refuseHead(400, "bad-request", "请求格式不正确");
        for (const auto &p : req.params) {
            // No name, keyword or receiver holds a control character, and nothing a NUL. The
            // store's folder and remark have rules of their own, told in their own words.
            const bool ownRule = p.first == "folder" || p.first == "remark";
            if (hasControl(p.first) || (ownRule ? hasNul(p.second) : hasControl(p.second)))
                return refuseHead(400, "bad-request", "请求格式不正确");
        }
        if (req.hasHeader("Range") && !Http::parseRanges(req.header("Range"), &req.ranges))
            req.ranges.clear(); // an unreadable Range is ignored, as the standard says

        std::string allowed;
        // On success req.captures holds the route's digit runs.
        m_route = m_front.route(req.method, req.path, &req.captures, &allowed);
        if (!m_route) {
            if (allowed.empty())
                return refuseHead(404, "no-call", "没有这项服务");
            m_response.setHeader("Allow", allowed);
            return refuseHead(405, "no-call", "没有这项服务");
        }
        // -1 when there is no Content-Length.
        const qint64 announced = bodyLength();
        const bool takesBody = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
        // Example: a POST to a route with bodyLimit 0 is held to maxJsonBytes. A GET that
        // announces a body is held to maxJsonBytes whatever its route allows.
        const qint64 limit =
            m_route->bodyLimit > 0 ? m_route->bodyLimit : m_front.config.maxJsonBytes;
        // Any Transfer-Encoding is refused with 411, so every accepted body has a length announced
        // up front.
        if (coded || (takesBody && announced < 0))
            return refuseHead(411, "length-required", "请求没有说明长度");
        if (announced > (takesBody ? limit : m_front.config.maxJsonBytes))
            return refuseHead(413, "too-large",
                              takesBody && !m_route->tooLarge.empty() ? m_route->tooLarge
                                                                      : "请求过大");
        // False while body bytes remain unread. answer and close use it to decide whether the
        // connection can be kept or must be drained.
        m_bodyComplete = announced <= 0;
        // Inline handlers run on the strand after the whole body is read. Call and Download read
        // the body, then go to a worker. Upload goes to the worker with its body unread, for the
        // handler to pull through Source.
        switch (m_route->kind) {
        case HttpFront::Kind::Inline:
            if (announced > 0)
                return readBody(announced);
            return runInline();
        case HttpFront::Kind::Call:
        case HttpFront::Kind::Download:
            if (announced > 0)
                return readBody(announced);
            return toWorker();
        case HttpFront::Kind::Upload:
            return toWorker();
        }
    }

    qint64 bodyLength() const {
        const auto length = m_parser->content_length();
        // Caps the length at 2^62 so it stays positive as qint64. An announced 2^63 becomes 2^62,
        // which exceeds any limit and is answered with 413.
        return length ? qint64(std::min<std::uint64_t>(*length, std::uint64_t(1) << 62)) : -1;
    }

    // A JSON body, whole, within its own deadline.
    void readBody(qint64 length) {
        // The length was checked against the route's limit, so this reserve is bounded.
        m_request.body.reserve(size_t(length));
        lowest().expires_after(std::chrono::seconds(m_front.config.bodySeconds));
        readMoreBody();
    }
    void readMoreBody() {
        // The body deadline is cleared before handing over, so a slow handler is not cut by the
        // socket timer.
        if (m_parser->is_done()) {
            m_bodyComplete = true;
            lowest().expires_never();
            if (m_route->kind == HttpFront::Kind::Inline)
                return runInline();
            return toWorker();
        }
        // The parser's buffer_body is pointed at m_chunk. After the read, body.size is the room
        // still left, so the bytes received are 64 KiB minus that room.
        m_chunk.resize(chunkBytes);
        auto &body = m_parser->get().body();
        body.data = m_chunk.data();
        body.size = m_chunk.size();
        bhttp::async_read_some(m_stream, m_buffer, *m_parser,
                               [self = this->shared_from_this()](beast::error_code ec, size_t) {
                                   // need_buffer is the parser's normal signal that m_chunk filled
                                   // up.
                                   if (ec == bhttp::error::need_buffer)
                                       ec = {};
                                   if (ec)
                                       return self->drop();
                                   const size_t got =
                                       self->m_chunk.size() - self->m_parser->get().body().size;
                                   self->m_request.body.append(self->m_chunk.data(), got);
                                   self->readMoreBody();
                               });
    }

    void runInline() {
        // Runs on the strand, so everything else on this connection waits for it.
        m_route->handler(m_request, m_response);
        answer(m_bodyComplete);
    }

    void toWorker() {
        // Download and Upload are transfers: they count against the workers' transfer cap and get
        // a Flow whose wake posts back to this strand.
        const bool transfer = m_route->kind != HttpFront::Kind::Call;
        if (transfer)
            m_flow = std::make_shared<Flow>(m_front.stopping, wake());
        if (m_route->kind == HttpFront::Kind::Upload)
            m_source = std::make_unique<Source>(*this);
        // Time spent in the worker is not bounded by the socket timer. Transfers are then policed
        // by the rate timer instead.
        lowest().expires_never();
        m_front.workers.post(
            [self = this->shared_from_this()] {
                // self keeps the session alive for the whole job, and worked runs back on the
                // strand once the handler returns.
                self->work();
                net::post(self->m_stream.get_executor(), [self] { self->worked(); });
            },
            transfer);
    }

    // On the worker.
    void work() {
        try {
            // Runs on a worker thread. Any exception becomes a 500 with the response reset, so a
            // half-built answer is never sent.
            if (m_route->kind == HttpFront::Kind::Upload)
                m_route->upload(m_request, m_response, *m_source);
            else
                m_route->handler(m_request, m_response);
        } catch (...) {
            qCWarning(lcService) << "a call ended in an exception";
            m_response = HttpResponse();
            m_front.error(m_response, 500, "failed", "服务暂时无法完成这一操作");
        }
        if (m_route->kind == HttpFront::Kind::Upload)
            m_flow->abort(); // what the call did not take is not read
        // Only Download routes may stream. Any other route that set produce is answered with 500
        // instead.
        if (m_response.produce && m_route->kind != HttpFront::Kind::Download) {
            qCWarning(lcService) << "a call that streams its answer is not served as one";
            m_response = HttpResponse();
            m_front.error(m_response, 500, "failed", "服务暂时无法完成这一操作");
        }
        // answerStream is posted before producing, so the head is written while the first bytes
        // are made. push blocks while the flow is full and answers false once the client is gone
        // or the server stops.
        if (m_response.produce) {
            // The head goes first; the bytes follow through the flow as they are made.
            auto flow = m_flow;
            net::post(m_stream.get_executor(),
                      [self = this->shared_from_this()] { self->answerStream(); });
            struct Sink : ByteSink {
                Flow &flow;
                explicit Sink(Flow &f) : flow(f) {}
                bool write(const char *data, size_t size) override { return flow.push(data, size); }
            } sink(*flow);
            bool all = false;
            try {
                all = m_response.produce(sink);
            } catch (...) {
                qCWarning(lcService) << "a download ended in an exception";
            }
            // end(all) tells writeStream whether to finish the answer or cut the connection short.
            flow->end(all);
        }
    }

    // Back on the strand once the worker is done.
    void worked() {
        // writeStream finishes a streamed answer itself, once its flow is drained.
        if (m_response.produce)
            return; // the streamed answer ends on its own
        // An upload stops reading here. If the handler left part of the body unread,
        // m_bodyComplete stays false and the answer closes the connection.
        if (m_route->kind == HttpFront::Kind::Upload) {
            m_reading = false;
            m_bodyComplete = m_parser->is_done();
        }
        stopRate();
        answer(m_bodyComplete);
    }

    std::function<void()> wake() {
        // A weak pointer, so a wake still pending does not keep a finished session alive. The post
        // moves it from the worker thread onto the strand.
        std::weak_ptr<Session> weak = this->shared_from_this();
        auto executor = m_stream.get_executor();
        return [weak, executor] {
            net::post(executor, [weak] {
                if (auto self = weak.lock())
                    self->flowChanged();
            });
        };
    }
    // One flow serves either an upload (reading) or a download (writing), never both, so the flag
    // picks which side resumes.
    void flowChanged() {
        if (m_reading)
            readUpload();
        else if (m_writing)
            writeStream();
    }

    // The body of an upload, read as the worker takes it.
    class Source : public BodySource {
    public:
        explicit Source(Session &s) : m_session(s) {}
        qint64 read(char *out, qint64 max) override {
            if (!m_started) {
                m_started = true;
                net::post(m_session.m_stream.get_executor(),
                          [self = m_session.shared_from_this()] { self->startUpload(); });
            }
            const qint64 n = m_session.m_flow->pull(out, max);
            // 0 comes from pull only at a complete end, so complete() is true only after a full
            // body was read.
            if (n == 0)
                m_complete = true;
            return n;
        }
        bool complete() const override { return m_complete; }

    private:
        Session &m_session;
        bool m_started = false;
        bool m_complete = false;
    };

    void startUpload() {
        // A body with nothing to read (for example Content-Length 0) ends the flow at once, so the
        // first pull returns 0.
        if (m_parser->is_done()) {
            m_flow->end(true);
            return;
        }
        startRate();
        m_reading = true;
        const auto expect = m_parser->get()[bhttp::field::expect];
        // A client that asked for the go-ahead is sent 100 Continue first. The time this write
        // takes counts as waiting on the client.
        if (beast::iequals(expect, "100-continue")) {
            auto go = std::make_shared<bhttp::response<bhttp::empty_body>>(
                bhttp::status::continue_, m_parser->get().version());
            waitOnPeer(true);
            bhttp::async_write(m_stream, *go,
                               [self = this->shared_from_this(), go](beast::error_code ec, size_t) {
                                   self->waitOnPeer(false);
                                   if (ec)
                                       return self->cut();
                                   self->readUpload();
                               });
            return;
        }
        readUpload();
    }

    void readUpload() {
        // Returns when reading was stopped or a client operation is already under way, so at most
        // one read or write is pending at a time.
        if (!m_reading || m_peerBusy)
            return;
        if (m_parser->is_done()) {
            m_reading = false;
            stopRate();
            m_flow->end(true);
            return;
        }
        const size_t room = m_flow->room();
        // Waits until 64 KiB are free rather than reading tiny chunks. It checks again after
        // arming the wake, so room freed in between is not missed.
        if (room < std::min(chunkBytes, flowCapacity / 4)) {
            m_flow->waitForChange();
            // Room may have come between the look and the wish.
            if (m_flow->room() < std::min(chunkBytes, flowCapacity / 4))
                return;
        }
        // The read is no larger than the room, so put below always takes every byte.
        m_chunk.resize(std::min(chunkBytes, m_flow->room()));
        auto &body = m_parser->get().body();
        body.data = m_chunk.data();
        body.size = m_chunk.size();
        waitOnPeer(true);
        m_readPending = true;
        bhttp::async_read_some(m_stream, m_buffer, *m_parser,
                               [self = this->shared_from_this()](beast::error_code ec, size_t) {
                                   self->waitOnPeer(false);
                                   self->m_readPending = false;
                                   // close() was called while this read was pending and left the
                                   // closing to it.
                                   if (self->m_closing)
                                       return self->close();
                                   if (ec == bhttp::error::need_buffer)
                                       ec = {};
                                   if (ec)
                                       return self->cut();
                                   const size_t got =
                                       self->m_chunk.size() - self->m_parser->get().body().size;
                                   // Counts bytes toward the rate check.
                                   self->m_moved += got;
                                   self->m_flow->put(self->m_chunk.data(), got);
                                   if (self->m_parser->is_done())
                                       self->m_bodyComplete = true;
                                   self->readUpload();
                               });
    }

    // A streamed answer: its head, then the bytes as the worker hands them over.
    void answerStream() {
        m_streamed.emplace();
        auto &res = *m_streamed;
        fillHead(res, m_response.status);
        res.content_length(std::uint64_t(m_response.streamLength));
        res.keep_alive(m_parser->get().keep_alive());
        res.body().data = nullptr;
        res.body().more = true;
        m_serializer.emplace(res);
        m_writing = true;
        startRate();
        waitOnPeer(true);
        bhttp::async_write_header(m_stream, *m_serializer,
                                  [self = this->shared_from_this()](beast::error_code ec, size_t) {
                                      self->waitOnPeer(false);
                                      if (ec)
                                          return self->cut();
                                      self->m_headSent = true;
                                      self->writeStream();
                                  });
    }

    // Takes up to 64 KiB from the flow. When the flow is empty and still open it arms a wake and
    // looks again. When it has ended complete, one last write with no data and more=false finishes
    // the answer.
    void writeStream() {
        if (!m_writing || m_peerBusy || !m_headSent)
            return;
        bool ended = false;
        bool complete = false;
        m_chunk.resize(chunkBytes);
        const size_t n = m_flow->take(m_chunk.data(), m_chunk.size());
        if (n == 0) {
            if (m_flow->dry(&ended, &complete)) {
                m_flow->waitForChange();
                if (m_flow->dry(&ended, &complete))
                    return;
                return writeStream();
            }
            if (!ended)
                return writeStream(); // bytes came meanwhile
            // Content-Length was already sent, so a short answer can only be signalled by closing
            // the connection.
            if (!complete) {
                // The store stopped midway: the client sees a short answer and the close.
                qCInfo(lcService) << "a download ended early";
                return cut();
            }
        }
        auto &body = m_streamed->body();
        body.data = n > 0 ? m_chunk.data() : nullptr;
        body.size = n;
        body.more = n > 0;
        waitOnPeer(true);
        bhttp::async_write(m_stream, *m_serializer,
                           [self = this->shared_from_this(), n](beast::error_code ec, size_t) {
                               self->waitOnPeer(false);
                               // need_buffer means the serializer has sent this chunk and wants
                               // the next, which is the normal case.
                               if (ec == bhttp::error::need_buffer)
                                   ec = {};
                               if (ec)
                                   return self->cut();
                               self->m_moved += n;
                               if (n > 0)
                                   return self->writeStream();
                               self->m_writing = false;
                               self->stopRate();
                               self->log(self->m_response.status);
                               // The connection closes when the client did not ask for keep-alive
                               // or the request's body was not read to its end.
                               if (!self->m_streamed->keep_alive() || !self->m_bodyComplete)
                                   return self->close();
                               // The flow is dropped before the next request so a late wake finds
                               // nothing to resume.
                               self->m_flow.reset();
                               self->readHead(false);
                           });
    }

    template <class Message> void fillHead(Message &res, int status) {
        res.version(m_parser ? m_parser->get().version() : 11);
        res.result(unsigned(status));
        for (const auto &field : m_response.headers)
            res.set(field.first, field.second);
    }

    // A request refused from its head alone: its body, if any, is never read, and then the
    // connection ends with the answer; so does one whose head could not be read.
    void refuseHead(int status, const char *code, const std::string &reason, bool headRead = true) {
        m_front.error(m_response, status, code, reason);
        // Keeps the connection only when the head was read and the request had no body at all.
        // Example: a 404 for a bodyless GET keeps it, while a 413 with Content-Length closes it
        // because the body was never read.
        m_bodyComplete = headRead && m_parser->is_header_done() &&
                         !m_parser->get().has_content_length() && !m_parser->get().chunked();
        answer(m_bodyComplete);
    }

    void answer(bool keepOpen) {
        auto res = std::make_shared<bhttp::response<bhttp::string_body>>();
        fillHead(*res, m_response.status);
        res->body() = std::move(m_response.body);
        // Every condition must hold: the caller allows it, the connection is not a refused one,
        // the head was parsed, the client asked for keep-alive, and the server is not stopping.
        const bool keep = keepOpen && !m_refuse && m_parser && m_parser->is_header_done() &&
                          m_parser->get().keep_alive() && !m_front.stopping;
        res->keep_alive(keep);
        // Sets Content-Length from the string body.
        res->prepare_payload();
        log(m_response.status);
        // An answer of any size has time to leave at the slowest rate allowed.
        const qint64 seconds =
            m_front.config.bodySeconds +
            qint64(res->body().size()) / std::max(1, m_front.config.minRateBytes);
        lowest().expires_after(std::chrono::seconds(seconds));
        bhttp::async_write(
            m_stream, *res,
            [self = this->shared_from_this(), res, keep](beast::error_code ec, size_t) {
                if (ec)
                    return self->drop();
                if (!keep)
                    return self->close();
                self->readHead(false);
            });
    }

    void log(int status) {
        // Nothing is logged for a connection whose head was never parsed. 5xx answers are logged
        // as warnings, everything else at debug level.
        if (m_request.method.empty())
            return;
        if (status >= 500)
            qCWarning(lcService) << m_request.method.c_str() << m_request.path.c_str() << status;
        else
            qCDebug(lcService) << m_request.method.c_str() << m_request.path.c_str() << status;
    }

    // Ends the connection after an answer: what the client still sends is read and dropped for
    // a moment, so that the answer reaches it instead of a reset.
    void close() {
        // A read in flight owns m_chunk and the stream, so closing is left to its handler. The
        // 2-second timer bounds the whole drain or shutdown.
        m_closing = true;
        if (m_readPending)
            return; // the read under way closes when it ends
        lowest().expires_after(std::chrono::seconds(2));
        if constexpr (isTls<Stream>) {
            // A client still sending a body that was refused reads the answer only if nothing
            // it sent is left unread when the connection ends (else it gets a reset instead).
            if (!m_bodyComplete)
                return drain();
            m_stream.async_shutdown(
                [self = this->shared_from_this()](beast::error_code) { self->drop(); });
        } else {
            beast::error_code ec;
            // The plain stream half-closes its sending side, so the client sees the end of the
            // answer, then is drained until it closes or the timer fires.
            lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
            drain();
        }
    }
    // Reads and discards until any error, including the 2-second timeout, which then drops the
    // connection. TLS data is read through the ssl stream so it is decrypted and consumed.
    void drain() {
        m_chunk.resize(chunkBytes);
        const auto dropped = [self = this->shared_from_this()](beast::error_code ec, size_t) {
            if (ec)
                return self->drop();
            self->drain();
        };
        if constexpr (isTls<Stream>)
            m_stream.async_read_some(net::buffer(m_chunk), dropped);
        else
            lowest().async_read_some(net::buffer(m_chunk), dropped);
    }

    // A transfer cut off, or too slow: the worker's side learns it from the flow.
    void cut() {
        // end(false) makes the worker's pull see a cut body, unless the flow already ended. abort
        // makes a blocked push return false.
        m_reading = m_writing = false;
        stopRate();
        if (m_flow) {
            m_flow->end(false);
            m_flow->abort();
        }
        drop();
    }

    // Cancelling the rate timer and closing the socket make every pending handler finish with an
    // error, releasing their references so the session is destroyed.
    void drop() {
        beast::error_code ec;
        m_rateTimer.cancel();
        lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
        lowest().close();
    }

    // A transfer must move at least minRateBytes a second over each window, counting only the
    // time spent waiting on the client (not on the store or the worker).
    void waitOnPeer(bool waiting) {
        // The time between a true and the next false is added to m_waited. Only time blocked on
        // the client counts.
        m_peerBusy = waiting;
        const auto now = Clock::now();
        if (waiting)
            m_waitStart = now;
        else
            m_waited += now - m_waitStart;
    }
    // Replaces the socket timeout with the rate window and starts each window from zero bytes and
    // zero waiting time.
    void startRate() {
        lowest().expires_never();
        m_moved = 0;
        m_waited = {};
        m_rateTimer.expires_after(std::chrono::seconds(m_front.config.rateWindowSeconds));
        m_rateTimer.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (!ec)
                self->checkRate();
        });
    }
    void stopRate() { m_rateTimer.cancel(); }
    // Judges a window only if at least half of it was spent waiting on the client. Example: window
    // 10 s, minRateBytes 1000, 8 s waited and 5000 bytes moved gives 5000 < 8000, so the transfer
    // is cut. With only 4 s waited it is not judged.
    void checkRate() {
        auto waited = m_waited;
        if (m_peerBusy)
            waited += Clock::now() - m_waitStart;
        const double seconds = std::chrono::duration<double>(waited).count();
        if (seconds >= m_front.config.rateWindowSeconds / 2.0 &&
            double(m_moved) < seconds * m_front.config.minRateBytes) {
            qCInfo(lcService) << "a transfer slower than" << m_front.config.minRateBytes
                              << "bytes a second was closed";
            return cut();
        }
        // A wait still under way restarts its clock, so the next window counts only its own share
        // of that wait.
        if (m_peerBusy)
            m_waitStart = Clock::now();
        startRate();
    }

    HttpFront::Impl &m_front;
    Stream m_stream;
    std::string m_address;
    // True when admitted under the limits (counted in open and perAddress), false when admitted
    // only to be refused (counted in refusing).
    bool m_counted;
    bool m_refuse;
    Clock::time_point m_accepted;
    beast::flat_buffer m_buffer;
    std::optional<Parser> m_parser;
    // Shared by body reads, upload reads, streamed writes and draining, which never overlap on one
    // connection.
    std::vector<char> m_chunk;
    HttpRequest m_request;
    HttpResponse m_response;
    const Route *m_route = nullptr;
    bool m_bodyComplete = true;

    std::shared_ptr<Flow> m_flow;
    std::unique_ptr<Source> m_source;
    bool m_reading = false;
    // Tells close() that an upload read still uses the stream.
    bool m_readPending = false;
    bool m_closing = false;
    bool m_writing = false;
    // Writes of the body wait until the head has gone, even if a wake comes first.
    bool m_headSent = false;
    std::optional<bhttp::response<bhttp::buffer_body>> m_streamed;
    std::optional<bhttp::response_serializer<bhttp::buffer_body>> m_serializer;

    net::steady_timer m_rateTimer;
    bool m_peerBusy = false;
    Clock::time_point m_waitStart;
    Clock::duration m_waited{};
    qint64 m_moved = 0;
};

} // namespace

void HttpFront::Impl::release(const std::string &address, bool counted) {
    // Every close counts toward trimming, whether the connection was admitted or refused.
    ++closedSinceTrim;
    const std::lock_guard<std::mutex> lock(countMutex);
    if (!counted) {
        --refusing;
        return;
    }
    --open;
    const auto it = perAddress.find(address);
    // Erasing at zero keeps the map to the addresses that have connections open.
    if (it != perAddress.end() && --it->second <= 0)
        perAddress.erase(it);
}

template <class Stream>
void HttpFront::Impl::startSession(Stream stream, const std::string &address, bool counted,
                                   bool refuse, Clock::time_point accepted) {
    std::make_shared<Session<Stream>>(*this, std::move(stream), address, counted, refuse, accepted)
        ->start();
}

// A connection that has sent nothing yet holds its socket alone: its TLS state (some 80 KB)
// and its session are made once its first bytes arrive, within the head's deadline.
void HttpFront::Impl::awaitFirstBytes(tcp::socket socket, const std::string &address, bool counted,
                                      bool refuse) {
    // Holds the socket and its counts until the first bytes come. If it is destroyed before
    // handing over (deadline, error or stop), its destructor releases the counts.
    struct Waiting {
        Impl &front;
        tcp::socket socket;
        net::steady_timer deadline;
        std::string address;
        bool counted;
        bool refuse;
        Clock::time_point accepted = Clock::now();
        bool handedOver = false;
        Waiting(Impl &f, tcp::socket s, std::string a, bool c, bool r)
            : front(f), socket(std::move(s)), deadline(socket.get_executor()),
              address(std::move(a)), counted(c), refuse(r) {}
        ~Waiting() {
            if (!handedOver)
                front.release(address, counted);
        }
    };
    auto waiting = std::make_shared<Waiting>(*this, std::move(socket), address, counted, refuse);
    // The same deadline a Session would use, counted from the accept, so the wait here uses part
    // of the head's time.
    waiting->deadline.expires_at(
        waiting->accepted +
        std::chrono::seconds(refuse ? std::min(config.headSeconds, 5) : config.headSeconds));
    waiting->deadline.async_wait([waiting](beast::error_code ec) {
        if (!ec) {
            beast::error_code ignored;
            // Closing the socket makes the pending wait_read complete with an error, which ends
            // the last reference to Waiting.
            waiting->socket.close(ignored);
        }
    });
    waiting->socket.async_wait(tcp::socket::wait_read, [this, waiting](beast::error_code ec) {
        waiting->deadline.cancel();
        // is_open covers the deadline having closed the socket just as it became readable.
        if (ec || !waiting->socket.is_open())
            return;
        // From here the Session's destructor releases the counts.
        waiting->handedOver = true;
        beast::tcp_stream plain(std::move(waiting->socket));
        if (tls)
            startSession(beast::ssl_stream<beast::tcp_stream>(std::move(plain), *tls),
                         waiting->address, waiting->counted, waiting->refuse, waiting->accepted);
        else
            startSession(std::move(plain), waiting->address, waiting->counted, waiting->refuse,
                         waiting->accepted);
    });
}

void HttpFront::Impl::trimLater() {
    // Every 10 seconds, and malloc_trim runs only if some connection closed since the last look.
    trimTimer->expires_after(std::chrono::seconds(10));
    trimTimer->async_wait([this](beast::error_code ec) {
        if (ec || stopping)
            return;
        // The allocator keeps what a burst of connections freed unless asked for it.
        if (closedSinceTrim.exchange(0) > 0)
            malloc_trim(0);
        trimLater();
    });
}

void HttpFront::Impl::accept() {
    // Each connection gets its own strand, so its handlers never run at once on the two io
    // threads.
    acceptor->async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || stopping)
            return;
        if (ec) {
            // Out of descriptors, most likely: try again in a moment instead of spinning.
            qCWarning(lcService) << "accept failed:" << ec.message().c_str();
            acceptPause->expires_after(std::chrono::milliseconds(100));
            acceptPause->async_wait([this](beast::error_code) {
                if (!stopping)
                    accept();
            });
            return;
        }
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        // A peer already gone has no endpoint. Its socket is dropped and accepting goes on.
        const tcp::endpoint peer = socket.remote_endpoint(ignored);
        if (ignored)
            return accept();
        const std::string address = plainAddress(peer);
        bool counted = true;
        bool refuse = false;
        {
            const std::lock_guard<std::mutex> lock(countMutex);
            // Trusted proxies are exempt from the per-address limit, since many clients arrive
            // through them, but they still count toward the total.
            const bool balancer = !config.trustedProxies.isEmpty() &&
                                  config.trustsProxy(QHostAddress(QString::fromStdString(address)));
            // operator[] creates a zero entry, which is erased again if this connection is
            // refused.
            int &fromThere = perAddress[address];
            if (open >= config.connections ||
                (!balancer && fromThere >= config.connectionsPerAddress)) {
                if (fromThere == 0)
                    perAddress.erase(address);
                // Beyond 256 connections being refused, new ones are closed without any answer.
                if (refusing >= refusingAtMost) {
                    socket.close(ignored);
                    return accept();
                }
                ++refusing;
                counted = false;
                refuse = true;
            } else {
                ++open;
                ++fromThere;
            }
        }
        // Counted before the next is taken: connections are counted in the order they came.
        accept();
        // Nothing more is allocated for the connection until it sends its first bytes.
        awaitFirstBytes(std::move(socket), address, counted, refuse);
    });
}

HttpFront::HttpFront(const ServerConfig &config, ErrorWriter error)
    : d(std::make_unique<Impl>(config, std::move(error))) {}

HttpFront::~HttpFront() {
    // stop only posts the shutdown to the io_context. It does not wait for listen to return.
    stop();
}

void HttpFront::add(const std::string &method, const std::string &path, Kind kind, Handler handler,
                    qint64 bodyLimit, const std::string &tooLarge) {
    // Routes are matched in the order they are added, so an earlier route shadows a later one with
    // the same method and path.
    Route r;
    r.method = method;
    r.path = path;
    r.kind = kind;
    r.handler = std::move(handler);
    r.bodyLimit = bodyLimit;
    r.tooLarge = tooLarge;
    d->routes.push_back(std::move(r));
}

void HttpFront::addUpload(const std::string &method, const std::string &path, UploadHandler handler,
                          qint64 bodyLimit, const std::string &tooLarge) {
    // Added as an Upload route with no plain handler. The upload handler is then set on that same,
    // just-added route.
    add(method, path, Kind::Upload, nullptr, bodyLimit, tooLarge);
    d->routes.back().upload = std::move(handler);
}

bool HttpFront::listen() {
    const ServerConfig &config = d->config;
    // Any failure in setting up TLS, a bad certificate or key included, ends listen with false
    // before anything is bound.
    if (config.tls()) {
        try {
            ssl::context &c = d->tls.emplace(ssl::context::tls_server);
            c.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                          ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                          ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
            SSL_CTX *native = c.native_handle();
            // No protocol below TLS 1.2 is accepted. The cipher list below limits TLS 1.2 to ECDHE
            // with AES-GCM or ChaCha20-Poly1305.
            SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
            // TLS 1.2: forward secrecy and authenticated encryption only. TLS 1.3's own suites
            // all have both.
            if (SSL_CTX_set_cipher_list(native, "ECDHE-ECDSA-AES128-GCM-SHA256:"
                                                "ECDHE-RSA-AES128-GCM-SHA256:"
                                                "ECDHE-ECDSA-AES256-GCM-SHA384:"
                                                "ECDHE-RSA-AES256-GCM-SHA384:"
                                                "ECDHE-ECDSA-CHACHA20-POLY1305:"
                                                "ECDHE-RSA-CHACHA20-POLY1305") != 1)
                throw std::runtime_error("no cipher suite");
            // An idle connection keeps no buffers of its own.
            SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
            // These throw on failure, which the catch turns into a logged false.
            c.use_certificate_chain_file(config.certFile.toLocal8Bit().toStdString());
            c.use_private_key_file(config.keyFile.toLocal8Bit().toStdString(), ssl::context::pem);
        } catch (const std::exception &e) {
            qCCritical(lcService) << "the TLS certificate or key does not load:" << config.certFile
                                  << config.keyFile << e.what();
            return false;
        }
    }
    beast::error_code ec;
    // The address must be a literal IP address, not a host name to be resolved.
    const net::ip::address host = net::ip::make_address(config.address.toStdString(), ec);
    if (ec) {
        qCCritical(lcService) << "cannot listen on" << config.address << config.port;
        return false;
    }
    const tcp::endpoint at(host, static_cast<unsigned short>(config.port));
    tcp::acceptor &acceptor = d->acceptor.emplace(d->ioc);
    acceptor.open(at.protocol(), ec);
    if (!ec)
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(at, ec);
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        qCCritical(lcService) << "cannot listen on" << config.address << config.port
                              << ec.message().c_str();
        return false;
    }
    d->acceptPause.emplace(d->ioc);
    d->trimTimer.emplace(d->ioc);
    d->trimLater();
    qCInfo(lcService).noquote() << "listening on" << config.address << config.port
                                << (config.tls() ? "(HTTPS)" : "(plain HTTP, loopback)");
    // Workers start before the first accept, so a request can never be queued with no thread to
    // run it.
    d->workers.start(config.threads);
    d->accept();
    d->serving = true;
    // Runs the io_context on this thread and one more. listen blocks here until stop() stops the
    // context.
    std::thread second([this] { d->ioc.run(); });
    d->ioc.run();
    second.join();
    d->serving = false;
    // What the workers still do ends with their flows; then the connections go.
    d->workers.stop();
    return true;
}

void HttpFront::stop() {
    // Only the first call acts. Setting the flag also makes every flow's blocked push or pull give
    // up within 250 ms.
    if (d->stopping.exchange(true))
        return;
    // The acceptor and the trim timer are closed on an io thread, then the context stops, which
    // makes both run() calls in listen return.
    net::post(d->ioc, [this] {
        beast::error_code ec;
        if (d->acceptor)
            d->acceptor->close(ec);
        if (d->trimTimer)
            d->trimTimer->cancel();
        d->ioc.stop();
    });
}

bool HttpFront::running() const {
    // True only while listen is running the io_context.
    return d->serving;
}
