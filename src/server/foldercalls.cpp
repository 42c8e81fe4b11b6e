/*
 * Registers the folder calls and answers them. Each handler resolves the caller from the request
 * first and stops when no owner comes back, writing nothing more, then works through an
 * SqlFolderStore on the service's database for that user alone. Listing turns each record into
 * JSON. Adding checks the body's name and parent and, for a non-zero parent, that the parent is
 * among the caller's own folders. Removing reads the folder number from the path and treats zero
 * removed rows as a missing folder.
 */
#include "foldercalls.h"

#include "database/fieldlimits.h"
#include "folders/sqlfolderstore.h"
#include "service.h"

#include "http.h"

#include <QJsonArray>
#include <QJsonObject>

using Request = HttpRequest;
using Response = HttpResponse;

namespace {

// A folder as the tree reads it: a missing key or parent stays null.
QJsonObject folderJson(const FolderRecord &f) {
    return {{QStringLiteral("iad"), QJsonValue::fromVariant(f.iad)},
            {QStringLiteral("ind"), QJsonValue::fromVariant(f.ind)},
            {QStringLiteral("wjj"), QJsonValue::fromVariant(f.wjj)}};
}

// GET /v1/folders: every folder of the caller, in the order the store gives them.
void listFolders(Service &service, const Request &req, Response &res) {
    const std::optional<Tokens::Owner> owner = service.caller(req, res);
    if (!owner)
        return;
    const Fetched<QList<FolderRecord>> folders = SqlFolderStore(service.db()).list(owner->user);
    if (!folders.ok()) {
        Service::error(res, folders.result, QStringLiteral("目录读取失败"));
        return;
    }
    QJsonArray out;
    for (const FolderRecord &f : folders.value)
        out.append(folderJson(f));
    Service::reply(res, 200, {{QStringLiteral("folders"), out}});
}

// POST /v1/folders {name, parent}: a folder of the caller's below parent (0 at the top level),
// which must be one of the caller's own.
void addFolder(Service &service, const Request &req, Response &res) {
    QJsonObject in;
    const std::optional<Tokens::Owner> owner = service.callerWithBody(req, res, &in);
    if (!owner)
        return;
    const QString name = in.value(QStringLiteral("name")).toString();
    const QJsonValue parentValue = in.value(QStringLiteral("parent"));
    // The parent must be a JSON number. A missing parent, or a string such as "3", gets 400
    // bad-request before the name is even looked at.
    if (!parentValue.isDouble()) {
        Service::error(res, 400, QStringLiteral("bad-request"), QStringLiteral("请求格式不正确"));
        return;
    }
    // The conversion drops any fractional part, so 2.7 becomes parent 2.
    const qint64 parent = qint64(parentValue.toDouble());
    if (name.isEmpty()) {
        Service::error(res, 400, QStringLiteral("refused"), QStringLiteral("目录名不能为空"));
        return;
    }
    const QString problem = FieldLimits::check(FieldLimits::Field::FolderName, name);
    if (!problem.isEmpty()) {
        Service::error(res, 400, QStringLiteral("refused"), problem);
        return;
    }
    SqlFolderStore store(service.db());
    // Parent 0 means the top level and skips the ownership check.
    if (parent != 0) {
        const Fetched<QList<FolderRecord>> own = store.list(owner->user);
        if (!own.ok()) {
            Service::error(res, own.result, QStringLiteral("目录创建失败"));
            return;
        }
        // Ownership is decided from the caller's full list rather than by a lookup of one row, and
        // a folder whose iad is null never matches. Example: if the caller owns iad 5 and 9,
        // parent 7 gets 404 and nothing is added.
        const bool mine = std::any_of(own.value.cbegin(), own.value.cend(), [&](const auto &f) {
            return !f.iad.isNull() && f.iad.toLongLong() == parent;
        });
        if (!mine) {
            Service::error(res, 404, QStringLiteral("not-found"),
                           QStringLiteral("找不到父目录，子目录没有创建！"));
            return;
        }
    }
    const Result added = store.add(owner->user, name, parent);
    if (!added) {
        Service::error(res, added, QStringLiteral("目录创建失败"));
        return;
    }
    // Success is 201 with an empty object; the new folder's number is not returned.
    Service::reply(res, 201, {});
}

// DELETE /v1/folders/<iad>: the caller's folder iad, its own record only; 404 when the caller
// has no such folder.
void removeFolder(Service &service, const Request &req, Response &res) {
    const std::optional<Tokens::Owner> owner = service.caller(req, res);
    if (!owner)
        return;
    bool number = false;
    // The capture is the {number} path segment. Text that is not a whole number, such as "abc",
    // answers the same 404 as a folder that does not exist.
    const qint64 iad = QString::fromStdString(req.captures.at(0)).toLongLong(&number);
    if (!number) {
        Service::error(res, 404, QStringLiteral("not-found"), QStringLiteral("没有这个目录"));
        return;
    }
    // The store removes by both user and iad, so the count is 0 when the iad exists but belongs to
    // another account. That case is answered exactly like a missing folder.
    const Fetched<int> removed = SqlFolderStore(service.db()).remove(owner->user, iad);
    if (!removed.ok()) {
        Service::error(res, removed.result, QStringLiteral("目录删除失败"));
        return;
    }
    if (removed.value == 0) {
        Service::error(res, 404, QStringLiteral("not-found"), QStringLiteral("没有这个目录"));
        return;
    }
    Service::reply(res, 200, {});
}

} // namespace

void addFolderCalls(Service &service) {
    service.add("GET", "/v1/folders", listFolders);
    service.addKept("POST", "/v1/folders", addFolder);
    // The listing is registered with add, while the two calls that change folders use addKept.
    service.addKept("DELETE", "/v1/folders/{number}", removeFolder);
}
