#pragma once

#include "http.h"
#include "serverconfig.h"

#include <functional>
#include <memory>
#include <string>

// The service's HTTP server. A few threads do all the waiting on the network (accepting,
// TLS handshakes, reading requests, writing answers) without blocking, so an open connection
// costs a socket and a small buffer, never a thread. A request reaches one of the workers
// (limits/threads, each with its database connection) only once its head, and for a call its
// body, have arrived within their deadlines; a stored or downloaded file flows between the
// network and its worker through a bounded buffer. Requests that need no worker (an unknown
// path, a wrong method, a malformed or oversized request, a connection over the limits, the
// health call) are answered by the network threads.
class HttpFront {
public:
    enum class Kind {
        Inline,   // answered on the network thread: must never block
        Call,     // a worker, after the whole body arrived
        Upload,   // a worker, reading the body as it arrives
        Download, // a worker, its answer streamed
    };
    using Handler = std::function<void(const HttpRequest &, HttpResponse &)>;
    using UploadHandler = std::function<void(const HttpRequest &, HttpResponse &, BodySource &)>;
    // Writes the JSON error answer in the service's one form.
    using ErrorWriter = std::function<void(HttpResponse &, int status, const char *code,
                                           const std::string &reason)>;

    HttpFront(const ServerConfig &config, ErrorWriter error);
    ~HttpFront();
    HttpFront(const HttpFront &) = delete;
    HttpFront &operator=(const HttpFront &) = delete;

    // A "{number}" in the path stands for 1 to 18 digits, which become the request's captures.
    // bodyLimit bounds the request body (0: the JSON bound); tooLarge is the 413's reason.
    void add(const std::string &method, const std::string &path, Kind kind, Handler handler,
             qint64 bodyLimit = 0, const std::string &tooLarge = std::string());
    void addUpload(const std::string &method, const std::string &path, UploadHandler handler,
                   qint64 bodyLimit, const std::string &tooLarge);

    // Binds and serves until stop(); false, with the reason logged, when it cannot bind or the
    // certificate and key do not load.
    bool listen();
    void stop();
    bool running() const;

    // The server's state, which its connections share (defined with them).
    struct Impl;

private:
    std::unique_ptr<Impl> d;
};
