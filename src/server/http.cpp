/*
 * Parses the parts of an HTTP request the service relies on and looks up header fields.
 * splitTarget percent-decodes the path before '?' and each name=value pair after it, with '+' read
 * as a space only in the query. parseRanges turns a Range header into (first, last) pairs, where
 * -1 marks an open end that the download call later fits to the file's size. Header names are
 * compared ignoring ASCII case in both requests and responses, while query parameter names must
 * match exactly.
 */
#include "http.h"

#include <cctype>
#include <cstring>

namespace Http {

// The cast to unsigned char keeps bytes above 127 out of tolower's undefined negative range. A
// length mismatch rejects the pair before any byte is compared.
bool sameName(const std::string &a, const char *b) {
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

namespace {
// Returns -1 for any character that is not a hex digit, which makes decode fail.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

bool decode(const std::string &in, bool query, std::string *out) {
    out->clear();
    out->reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '%') {
            // Two characters must follow '%', so a trailing "%" or "%4" rejects the whole target.
            if (i + 2 >= in.size())
                return false;
            const int high = hexValue(in[i + 1]);
            const int low = hexValue(in[i + 2]);
            if (high < 0 || low < 0)
                return false;
            // Two hex digits form one byte, so "%2F" becomes '/'.
            out->push_back(char(high * 16 + low));
            i += 2;
        } else if (c == '+' && query) {
            out->push_back(' ');
        } else {
            out->push_back(c);
        }
    }
    return true;
}

bool splitTarget(const std::string &target, std::string *path,
                 std::vector<std::pair<std::string, std::string>> *params) {
    params->clear();
    const size_t question = target.find('?');
    // The check for a leading '/' runs on the decoded path, so "%2Fa" is accepted as "/a".
    if (!decode(target.substr(0, question), false, path) || path->empty() || (*path)[0] != '/')
        return false;
    if (question == std::string::npos)
        return true;
    const std::string query = target.substr(question + 1);
    size_t start = 0;
    // Using <= lets the last piece after the final '&' be read. Empty pieces from "&&" or a
    // trailing '&' are skipped, and a piece with no '=' becomes a name with an empty value.
    // Duplicate names are all kept in order.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string part = query.substr(start, end - start);
        if (!part.empty()) {
            const size_t equals = part.find('=');
            std::string name;
            std::string value;
            if (!decode(part.substr(0, equals), true, &name) ||
                !decode(equals == std::string::npos ? std::string() : part.substr(equals + 1), true,
                        &value))
                return false;
            params->emplace_back(std::move(name), std::move(value));
        }
        start = end + 1;
    }
    return true;
}

namespace {
// A decimal number of at most 18 digits; -1 when empty, -2 when it is none.
qint64 bound(const std::string &text) {
    if (text.empty())
        return -1;
    if (text.size() > 18)
        return -2;
    qint64 n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -2;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Only spaces and tabs are trimmed.
std::string trimmed(const std::string &s) {
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && (s[begin] == ' ' || s[begin] == '\t'))
        ++begin;
    while (end > begin && (s[end - 1] == ' ' || s[end - 1] == '\t'))
        --end;
    return s.substr(begin, end - begin);
}
} // namespace

bool parseRanges(const std::string &value, std::vector<std::pair<qint64, qint64>> *ranges) {
    ranges->clear();
    const std::string text = trimmed(value);
    // The "bytes=" prefix is matched case-sensitively after trimming. "bytes=" alone fails because
    // its single empty item has no dash.
    if (text.compare(0, 6, "bytes=") != 0)
        return false;
    size_t start = 6;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = trimmed(text.substr(start, end - start));
        const size_t dash = part.find('-');
        if (dash == std::string::npos)
            return false;
        const qint64 first = bound(trimmed(part.substr(0, dash)));
        const qint64 last = bound(trimmed(part.substr(dash + 1)));
        // "500-" gives (500, -1) and "-500" gives (-1, 500), meaning the last 500 bytes. "-" and
        // "5-3" fail, as does an empty item left by a trailing comma.
        if (first == -2 || last == -2 || (first < 0 && last < 0) ||
            (first >= 0 && last >= 0 && last < first))
            return false;
        ranges->emplace_back(first, last);
        start = end + 1;
    }
    return !ranges->empty();
}

} // namespace Http

// Counts only fields with a matching name: index 1 is the second such field. An empty string comes
// back both when there are too few fields and when the field is empty, and headerCount tells these
// apart.
std::string HttpRequest::header(const char *name, size_t index) const {
    for (const auto &field : headers) {
        if (Http::sameName(field.first, name)) {
            if (index == 0)
                return field.second;
            --index;
        }
    }
    return {};
}

size_t HttpRequest::headerCount(const char *name) const {
    size_t n = 0;
    for (const auto &field : headers)
        n += Http::sameName(field.first, name) ? 1 : 0;
    return n;
}

// Matching is exact and case-sensitive, and the first of any duplicate names wins.
std::string HttpRequest::param(const char *name) const {
    for (const auto &p : params) {
        if (p.first == name)
            return p.second;
    }
    return {};
}

// Replaces the value of the first field with that name in place, keeping its position, and appends
// only when none exists.
void HttpResponse::setHeader(const std::string &name, const std::string &value) {
    for (auto &field : headers) {
        if (Http::sameName(field.first, name.c_str())) {
            field.second = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

std::string HttpResponse::header(const char *name) const {
    for (const auto &field : headers) {
        if (Http::sameName(field.first, name))
            return field.second;
    }
    return {};
}
