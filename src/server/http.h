#pragma once

#include <QtGlobal>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// A request as a call sees it: read whole (head, and the body of a call that is not streamed)
// before a worker gets it.
struct HttpRequest {
    std::string method;
    std::string target;                                       // as sent: path and query
    std::string path;                                         // decoded
    std::vector<std::pair<std::string, std::string>> params;  // the query, decoded, in order
    std::vector<std::pair<std::string, std::string>> headers; // in order, names as sent
    std::string body;
    std::string remoteAddress;
    // What the parenthesised parts of the call's path pattern matched.
    std::vector<std::string> captures;
    // The Range header's byte ranges, -1 where a bound is left out ("500-" or "-500"); empty
    // without one.
    std::vector<std::pair<qint64, qint64>> ranges;

    // The value of the index-th field of that name (any case); empty when there is none.
    std::string header(const char *name, size_t index = 0) const;
    size_t headerCount(const char *name) const;
    bool hasHeader(const char *name) const { return headerCount(name) > 0; }
    // The first query parameter of that name; empty when there is none.
    std::string param(const char *name) const;
};

// Where a streamed answer's bytes go: write waits while the connection's buffer is full and
// answers false once the client has gone (then nothing more is wanted).
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool write(const char *data, size_t size) = 0;
};

// Where a streamed request's body comes from: up to max bytes, waiting for some; 0 at its end,
// -1 when the client went before sending all it announced. Nothing of the body is read from
// the client before the first read (a client waiting for the go-ahead gets it then).
class BodySource {
public:
    virtual ~BodySource() = default;
    virtual qint64 read(char *out, qint64 max) = 0;
    // True once the body was read to its end.
    virtual bool complete() const = 0;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // A streamed answer: length bytes written by produce to the sink, after the head. produce
    // answers whether it wrote them all.
    qint64 streamLength = -1;
    std::function<bool(ByteSink &)> produce;

    // Sets the field, replacing one of the same name.
    void setHeader(const std::string &name, const std::string &value);
    std::string header(const char *name) const;
    void setContent(std::string content, const char *type) {
        body = std::move(content);
        setHeader("Content-Type", type);
    }
    void stream(qint64 length, const char *type, std::function<bool(ByteSink &)> producer) {
        streamLength = length;
        produce = std::move(producer);
        setHeader("Content-Type", type);
    }
};

namespace Http {
// The same name in any case (field names are case-insensitive).
bool sameName(const std::string &a, const char *b);
// Decodes %XX and, in a query, '+' as a blank; false for a broken escape.
bool decode(const std::string &in, bool query, std::string *out);
// The path and the parameters of a request target; false when it does not decode.
bool splitTarget(const std::string &target, std::string *path,
                 std::vector<std::pair<std::string, std::string>> *params);
// The byte ranges of a Range header ("bytes=0-99,-5"); false when it is no such header.
bool parseRanges(const std::string &value, std::vector<std::pair<qint64, qint64>> *ranges);
} // namespace Http
