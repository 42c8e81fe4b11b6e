#pragma once

#include <QString>

#include <utility>

// The outcome of a call on the store or the tables: success, or a reason the user can read.
struct Result {
    enum class Code {
        Ok,
        NotFound,     // the record or remote file is not there (any more)
        Cancelled,    // the user stopped it
        Refused,      // the request cannot be granted as it stands; reason says why
        Failed,       // the database or the server failed; reason is its own
        NoConnection, // the database cannot be reached; the application tells the user
        Taken,        // the name is in use already
        Unknown,      // the service may or may not have done it, and could not be asked
    };

    Code code = Code::Ok;
    QString reason;

    bool ok() const { return code == Code::Ok; }
    explicit operator bool() const { return ok(); }
    static Result success() { return {}; }
    static Result failure(const QString &reason, Code code = Code::Failed) {
        return {code, reason};
    }
    static Result of(Code code) { return {code, QString()}; }
    bool operator==(Code other) const { return code == other; }
    bool operator!=(Code other) const { return code != other; }
};

// A value read from a table or the service, or the result that says why there is none.
template <typename T> struct Fetched {
    T value{};
    Result result;

    bool ok() const { return result.ok(); }
    static Fetched of(T value) { return {std::move(value), Result::success()}; }
    static Fetched failure(const QString &reason, Result::Code code = Result::Code::Failed) {
        return {T{}, Result::failure(reason, code)};
    }
};
