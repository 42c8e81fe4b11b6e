#include "filecalls.h"

#include "catalogue/sqlfilecatalogue.h"
#include "database/fieldlimits.h"
#include "fileops/directtransfers.h"
#include "fileops/remotenaming.h"
#include "fileops/sharepoints.h"
#include "fileops/storerules.h"
#include "service.h"
#include "servicelog.h"
#include "store/storechannel.h"

#include "http.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>

#include <memory>

using Request = HttpRequest;
using Response = HttpResponse;

namespace {

QString param(const Request &req, const char *name) {
    return QString::fromStdString(req.param(name));
}

QString noFile() {
    return QStringLiteral("没有这个文件");
}

// What the user is told of a transfer that failed: its reason in our words (the file server
// cannot be reached, the transfer was cut off, the server has no room), without what follows
// them: the store's address in brackets, the server's or database's own reply on a line
// below. Those go to the log.
QString shownReason(const QString &reason, const QString &otherwise) {
    QString shown = reason.section(QLatin1Char('\n'), 0, 0);
    const qsizetype bracket = shown.indexOf(QStringLiteral("（"));
    if (bracket >= 0)
        shown.truncate(bracket);
    shown = shown.trimmed();
    return shown.isEmpty() ? otherwise : shown;
}

QJsonObject rowJson(const FileRow &row) {
    return {{QStringLiteral("id"), QJsonValue::fromVariant(row.id)},
            {QStringLiteral("user"), row.user},
            {QStringLiteral("name"), row.name},
            {QStringLiteral("url"), row.url},
            {QStringLiteral("size"), row.size},
            {QStringLiteral("date"), row.date},
            {QStringLiteral("remark"), row.remark},
            {QStringLiteral("path"), row.path},
            {QStringLiteral("folder"), row.folder}};
}

void replyRows(Response &res, const QList<FileRow> &rows) {
    QJsonArray out;
    for (const FileRow &row : rows)
        out.append(rowJson(row));
    Service::reply(res, 200, {{QStringLiteral("files"), out}});
}

void refuse(Response &res, int status, const QString &reason) {
    Service::error(res, status,
                   status == 404 ? QStringLiteral("not-found") : QStringLiteral("refused"), reason);
}

// GET /v1/files?folder=<node text>: the caller's files of that folder, as the list shows them.
void folderFiles(Service &service, const Request &req, Response &res) {
    const std::optional<Tokens::Owner> owner = service.caller(req, res);
    if (!owner)
        return;
    const Fetched<QList<FileRow>> rows =
        SqlFileCatalogue(service.db()).folderFiles(owner->user, param(req, "folder"));
    if (!rows.ok())
        return Service::error(res, rows.result, QStringLiteral("文件列表读取失败"));
    replyRows(res, rows.value);
}

// GET /v1/files/search?keyword=<k>: every user's public files whose name holds the keyword.
void searchFiles(Service &service, const Request &req, Response &res) {
    if (!service.caller(req, res))
        return;
    const QString keyword = param(req, "keyword");
    if (keyword.isEmpty())
        return refuse(res, 400, QStringLiteral("请输入关键字！"));
    const QString problem = FieldLimits::check(FieldLimits::Field::SearchKeyword, keyword);
    if (!problem.isEmpty())
        return refuse(res, 400, problem);
    const Fetched<QList<FileRow>> rows = SqlFileCatalogue(service.db()).publicFiles(keyword);
    if (!rows.ok())
        return Service::error(res, rows.result, QStringLiteral("搜索失败"));
    replyRows(res, rows.value);
}

// GET /v1/files/record?name=<n>: the caller's first record of that name.
void ownRecord(Service &service, const Request &req, Response &res) {
    const std::optional<Tokens::Owner> owner = service.caller(req, res);
    if (!owner)
        return;
    const Fetched<std::optional<FileRow>> own =
        SqlFileCatalogue(service.db()).firstRecord(param(req, "name"), owner->user);
    if (!own.ok())
        return Service::error(res, own.result, QStringLiteral("文件记录读取失败"));
    if (!own.value)
        return refuse(res, 404, noFile());
    Service::reply(res, 200, {{QStringLiteral("file"), rowJson(*own.value)}});
}

// What a store asks for, from the request line alone: every check of the record runs before a
// byte of the file is read. No value after answering the refusal.
std::optional<FileTransfers::Store> storeJob(Service &service, const Request &req, Response &res) {
    const std::optional<Tokens::Owner> owner = service.caller(req, res);
    if (!owner)
        return std::nullopt;
    const QString folder = param(req, "folder");
    const QString bare = param(req, "name");
    const QString remark = param(req, "remark");
    const QString stampValue = param(req, "stamp");
    const qint64 length = Service::announcedLength(req);
    bool stampRead = true;
    const qint64 stamp = stampValue.isEmpty() ? 0 : stampValue.toLongLong(&stampRead);
    if (!stampRead || stamp < 0 || stampValue.size() > 12 || length < 0) {
        Service::error(res, 400, QStringLiteral("bad-request"), QStringLiteral("请求格式不正确"));
        return std::nullopt;
    }
    auto refused = [&res](const QString &reason) {
        refuse(res, 400, reason);
        return std::nullopt;
    };
    if (const QString problem = StoreRules::placeProblem(folder, remark); !problem.isEmpty())
        return refused(problem);
    if (const QString problem = StoreRules::recordProblem(folder, remark); !problem.isEmpty())
        return refused(problem);
    const Config &config = service.config().database;
    if (const QString problem = makeStoreChannel(config)->nameProblem(bare); !problem.isEmpty())
        return refused(StoreRules::refusedFile(problem));
    if (const QString problem = StoreRules::nameProblem(bare, stamp); !problem.isEmpty())
        return refused(StoreRules::refusedFile(problem));

    FileTransfers::Store job;
    job.config = config;
    job.length = length;
    job.firstStamp = stamp;
    job.record.url = bare;
    job.record.path = serverPathFor(bare);
    job.record.user = owner->user;
    job.record.folderKey = folder;
    job.record.size = sizeText(length);
    job.record.remark = remark;
    job.record.date = QDate::currentDate();
    return job;
}

// POST /v1/files?folder=&name=&remark=&stamp=, the file's bytes as the body. The name is
// reserved (stamp + bare name, the stamp raised on a clash) and the bytes go on to the store as
// they arrive; the record is written once the store holds all of them. A refusal is answered
// before a byte of the body is read.
void storeFile(Service &service, const Request &req, Response &res, BodySource &body) {
    std::optional<FileTransfers::Store> job = storeJob(service, req, res);
    if (!job)
        return;
    job->source = [&body](char *buffer, qint64 max) { return body.read(buffer, max); };
    std::atomic_bool cancel{false};
    const StoreChannel::Progress progress = [](qint64, qint64) {};
    // On this worker's own connection. A refused record is tried once more at once, and
    // without it the file goes.
    const Fetched<FileTransfers::Stored> done =
        DirectTransfers(service.db()).storeFile(*job, progress, &cancel);
    if (!body.complete())
        qCInfo(lcService) << "an upload of" << job->record.url << "was cut off";
    if (const Result &stored = done.result; !stored.ok()) {
        if (stored.code == Result::Code::NoConnection)
            return Service::error(res, stored, QString());
        qCWarning(lcService).noquote()
            << "a store of" << job->record.url << "failed:" << stored.reason;
        return Service::error(res, 500, QStringLiteral("failed"),
                              shownReason(stored.reason, QStringLiteral("文件没有存储成功")));
    }
    Service::reply(res, 201,
                   {{QStringLiteral("name"), done.value.name},
                    {QStringLiteral("stamp"), done.value.stamp},
                    {QStringLiteral("size"), done.value.size}});
}

// The one range asked for, made to lie within the file: [first, last]. Without a Range
// header the whole file. Nothing, after answering 416, for one that cannot (several ranges are
// not served): the answer then carries the file's size alone and the error.
std::optional<std::pair<qint64, qint64>> fitRange(const Request &req, Response &res, qint64 size) {
    if (req.ranges.empty())
        return std::make_pair(qint64(0), size - 1);
    qint64 first = req.ranges.size() == 1 ? req.ranges[0].first : -1;
    qint64 last = req.ranges.size() == 1 ? req.ranges[0].second : -1;
    bool fits = req.ranges.size() == 1 && (first >= 0 || last >= 0);
    if (fits && first < 0) { // the last bytes
        first = std::max<qint64>(0, size - last);
        last = size - 1;
    }
    if (fits && (last < 0 || last >= size))
        last = size - 1;
    fits = fits && first < size && first <= last;
    if (!fits) {
        res.setHeader("Content-Range", "bytes */" + std::to_string(size));
        Service::error(res, 416, QStringLiteral("bad-range"), QStringLiteral("请求的范围无效"));
        return std::nullopt;
    }
    return std::make_pair(first, last);
}

// GET /v1/files/content?name=<n>: the file's bytes, streamed from the store, or the range
// asked for (206). Only a file the caller has a record of, or a public one.
void download(Service &service, const Request &req, Response &res) {
    const std::optional<Tokens::Owner> owner = service.caller(req, res);
    if (!owner)
        return;
    const QString name = param(req, "name");
    if (!hostileNameReason(name).isEmpty())
        return refuse(res, 404, noFile());
    const Fetched<bool> readable = SqlFileCatalogue(service.db()).readable(name, owner->user);
    if (!readable.ok())
        return Service::error(res, readable.result, QStringLiteral("文件读取失败"));
    if (!readable.value)
        return refuse(res, 404, noFile());

    struct Reading {
        Config config;
        std::unique_ptr<StoreChannel> channel;
        QString name;
    };
    auto reading = std::make_shared<Reading>();
    reading->config = service.config().database;
    reading->channel = takeStoreChannel(reading->config);
    reading->name = name;
    const Fetched<qint64> stored = reading->channel->size(name);
    const Result &looked = stored.result;
    const qint64 size = stored.value;
    if (looked.code == Result::Code::NotFound)
        return refuse(res, 404, noFile());
    if (!looked.ok()) {
        qCWarning(lcService) << "the store did not answer for" << name << looked.reason;
        return Service::error(res, 503, QStringLiteral("no-store"),
                              QStringLiteral("文件服务器暂时无法访问"));
    }
    res.setHeader("Accept-Ranges", "bytes");
    if (size == 0 && req.ranges.empty()) {
        res.status = 200;
        res.setContent(std::string(), "application/octet-stream");
        return;
    }
    const std::optional<std::pair<qint64, qint64>> range = fitRange(req, res, size);
    if (!range)
        return;
    const qint64 offset = range->first;
    const qint64 length = range->second - range->first + 1;
    if (!req.ranges.empty()) {
        res.status = 206;
        res.setHeader("Content-Range", "bytes " + std::to_string(range->first) + '-' +
                                           std::to_string(range->second) + '/' +
                                           std::to_string(size));
    }
    res.stream(length, "application/octet-stream", [reading, offset, length](ByteSink &sink) {
        const Result read = reading->channel->read(
            reading->name, offset, length,
            [&sink](const char *data, qint64 n) { return sink.write(data, size_t(n)); }, nullptr);
        if (!read.ok()) {
            qCInfo(lcService) << "a download of" << reading->name << "ended early:" << read.reason;
            return false;
        }
        keepStoreChannel(reading->config, std::move(reading->channel));
        return true;
    });
}

// DELETE /v1/files?name=<n>[&guard=public]: the caller's own record of the name, and the file
// when no other record names it. Refused for a name the caller has no record of, for a copy
// handed to the caller, and with guard=public (the list's pop-up command) when the first
// record of the name is public.
void removeFile(Service &service, const Request &req, Response &res) {
    const std::optional<Tokens::Owner> owner = service.caller(req, res);
    if (!owner)
        return;
    const QString name = param(req, "name");
    const QString noRight = QStringLiteral("您无权限删除此文件！");
    if (name.isEmpty())
        return refuse(res, 400, QStringLiteral("请选定要删除的文件！"));
    SqlFileCatalogue catalogue(service.db());
    if (param(req, "guard") == QLatin1String("public")) {
        const Fetched<std::optional<FileRow>> first = catalogue.firstRecord(name);
        if (!first.ok())
            return Service::error(res, first.result, QStringLiteral("文件记录读取失败"));
        if (!first.value || first.value->folder == publicFolder())
            return refuse(res, 403, noRight);
    }
    const Fetched<std::optional<FileRow>> own = catalogue.firstRecord(name, owner->user);
    if (!own.ok())
        return Service::error(res, own.result, QStringLiteral("文件记录读取失败"));
    if (!own.value || own.value->folder == personalFolder())
        return refuse(res, 403, noRight);

    FileTransfers::Removal removal;
    removal.config = service.config().database;
    removal.user = owner->user;
    removal.name = name;
    removal.recordId = own.value->id;
    const Fetched<FileTransfers::Removed> removed =
        DirectTransfers(service.db()).removeFile(removal);
    if (const Result &done = removed.result; !done.ok()) {
        if (done.code == Result::Code::NoConnection)
            return Service::error(res, done, QString());
        qCWarning(lcService).noquote() << "a delete of" << name << "failed:" << done.reason;
        return Service::error(res, 500, QStringLiteral("failed"),
                              shownReason(done.reason, QStringLiteral("文件没有删除")));
    }
    Service::reply(res, 200,
                   {{QStringLiteral("outcome"), removed.value == FileTransfers::Removed::Gone
                                                    ? QStringLiteral("gone")
                                                    : QStringLiteral("deleted")}});
}

// POST /v1/files/public-share {name}: the caller's record moves into the public folder and the
// caller earns the public share's points, together.
void sharePublicly(Service &service, const Request &req, Response &res) {
    QJsonObject in;
    const std::optional<Tokens::Owner> owner = service.callerWithBody(req, res, &in);
    if (!owner)
        return;
    const QString name = in.value(QStringLiteral("name")).toString();
    if (name.isEmpty())
        return refuse(res, 400, QStringLiteral("请选定要共享的文件!"));
    const QString again = QStringLiteral("此文件已经是共享文件不能再次共享！");
    SqlFileCatalogue catalogue(service.db());
    const Fetched<std::optional<FileRow>> own = catalogue.firstRecord(name, owner->user);
    if (!own.ok())
        return Service::error(res, own.result, QStringLiteral("文件记录读取失败"));
    if (!own.value || own.value->folder == publicFolder())
        return refuse(res, 409, again);
    int earned = 0;
    const Result shared = catalogue.sharePublicly(owner->user, *own.value, QDate::currentDate(),
                                                  SharePoints::publicShare, {}, &earned);
    if (shared.code == Result::Code::Refused)
        return refuse(res, 409, again);
    if (shared.code == Result::Code::NotFound)
        return refuse(res, 404, QStringLiteral("此文件已经被删除！"));
    if (!shared.ok())
        return Service::error(res, shared, QStringLiteral("数据库出错"));
    Service::reply(res, 200, {{QStringLiteral("points"), earned}});
}

// POST /v1/files/personal-share {name, receiver}: a copy of the caller's record for an existing
// account, in its folder 分享, and the personal share's point for the caller, together.
void shareWithUser(Service &service, const Request &req, Response &res) {
    QJsonObject in;
    const std::optional<Tokens::Owner> owner = service.callerWithBody(req, res, &in);
    if (!owner)
        return;
    const QString name = in.value(QStringLiteral("name")).toString();
    const QString receiver = in.value(QStringLiteral("receiver")).toString();
    if (name.isEmpty() || receiver.isEmpty())
        return refuse(res, 400,
                      QStringLiteral("请选定要分享的文件或请在右下角输入分享此资料人员名称!"));
    if (const QString problem = FieldLimits::check(FieldLimits::Field::Receiver, receiver);
        !problem.isEmpty())
        return refuse(res, 400, problem);
    SqlFileCatalogue catalogue(service.db());
    const Fetched<std::optional<FileRow>> own = catalogue.firstRecord(name, owner->user);
    if (!own.ok())
        return Service::error(res, own.result, QStringLiteral("文件记录读取失败"));
    if (!own.value)
        return refuse(res, 403,
                      QStringLiteral("您没有名为") + name +
                          QStringLiteral("的文件记录，只能分享您自己存储的文件！"));
    int earned = 0;
    const Result shared =
        catalogue.shareWithUser(owner->user, *own.value, receiver, QDate::currentDate(),
                                SharePoints::personalShare, {}, &earned);
    if (shared.code == Result::Code::Refused)
        return refuse(res, 400,
                      !shared.reason.isEmpty()
                          ? shared.reason
                          : QStringLiteral("没有名为“") + receiver +
                                QStringLiteral("”的用户，请检查分享人员名称！"));
    if (shared.code == Result::Code::NotFound)
        return refuse(res, 404, QStringLiteral("此文件已经被删除！"));
    if (!shared.ok())
        return Service::error(res, shared, QStringLiteral("数据库出错"));
    Service::reply(res, 200, {{QStringLiteral("points"), earned}});
}

} // namespace

void addFileCalls(Service &service) {
    service.add("GET", "/v1/files", folderFiles);
    service.add("GET", "/v1/files/search", searchFiles);
    service.add("GET", "/v1/files/record", ownRecord);
    service.addDownload("GET", "/v1/files/content", download);
    service.addKept("DELETE", "/v1/files", removeFile);
    service.addKept("POST", "/v1/files/public-share", sharePublicly);
    service.addKept("POST", "/v1/files/personal-share", shareWithUser);
    service.addUpload(
        "POST", "/v1/files",
        [&service](const Request &req, Response &res, BodySource &body) {
            service.runKept(req, res, Service::KeyedBy::Session,
                            [&] { storeFile(service, req, res, body); });
        },
        service.config().maxFileBytes, QStringLiteral("文件过大，不能存储！"));
}
