/*
 * Gives each test a key prefix of its own in the S3 test bucket, configured by environment
 * variables, and inspects and empties it through the curl command line with SigV4 signing, a
 * client separate from the store channel. The constructor decides availability: an UNAVAILABLE
 * reason, or a missing URL, bucket or access key, leaves m_url empty, so ok() is false and the
 * destructor does nothing. request() is the only path to the gateway. names(), uploads(), object()
 * and the destructor build object paths or listing queries and read the XML answers through
 * elements().
 */
#include "s3fixture.h"

#include <QProcess>
#include <QTemporaryFile>
#include <QUrl>
#include <QUuid>
#include <QXmlStreamReader>

namespace {
// Reads the variable named by the prefix followed by name: env("BUCKET") reads
// OSTRELLE_TEST_S3_BUCKET; an unset variable gives an empty string.
QString env(const char *name) {
    return qEnvironmentVariable(QByteArray(QByteArray("OSTRELLE_TEST_S3_") + name).constData());
}

// The text of every element called name, in order.
QStringList elements(const QByteArray &xml, const QString &name) {
    QStringList out;
    // Stops at the end or at the first parse error, so a body that is not XML, such as an empty
    // one after a failed curl, gives an empty list.
    QXmlStreamReader r(xml);
    while (!r.atEnd() && !r.hasError())
        if (r.readNext() == QXmlStreamReader::StartElement && r.name() == name)
            out << r.readElementText();
    return out;
}
} // namespace

S3TestFolder::S3TestFolder() {
    m_reason = env("UNAVAILABLE");
    // An explicit reason marks the gateway unavailable; missing settings below set only a reason.
    if (!m_reason.isEmpty()) {
        m_unavailable = true;
        return;
    }
    m_endpoint = env("URL");
    m_bucket = env("BUCKET");
    m_accessKey = env("ACCESS_KEY");
    m_secretKey = env("SECRET_KEY");
    m_region = env("REGION");
    if (m_endpoint.isEmpty() || m_bucket.isEmpty() || m_accessKey.isEmpty()) {
        m_reason = QStringLiteral("no S3 gateway: run the tests through scripts/test");
        return;
    }
    if (m_region.isEmpty())
        m_region = QStringLiteral("us-east-1");
    // "t-", the first 12 hex digits of a random UUID and a slash, so each fixture gets a prefix
    // apart from other runs.
    m_folder = QStringLiteral("t-") + QUuid::createUuid().toString(QUuid::Id128).left(12) +
               QLatin1Char('/');
    const QUrl endpoint(m_endpoint);
    // Port 80 when the URL names none; arg(m_bucket, m_folder) fills %3 and %4.
    m_url = QStringLiteral("s3+http://%1:%2/%3/%4")
                .arg(endpoint.host())
                .arg(endpoint.port(80))
                .arg(m_bucket, m_folder);
    const QUrl tls(env("TLS_URL"));
    m_caFile = env("CA");
    // tlsUrl stays empty unless TLS_URL parses with a host; its port defaults to 443.
    if (tls.isValid() && !tls.host().isEmpty())
        m_tlsUrl = QStringLiteral("s3://%1:%2/%3/%4")
                       .arg(tls.host())
                       .arg(tls.port(443))
                       .arg(m_bucket, m_folder);
}

S3TestFolder::~S3TestFolder() {
    if (!ok())
        return;
    // Objects go first, by name; unfinished multipart uploads, which an object listing does not
    // show, are then aborted one by one.
    for (const QString &name : names())
        request("DELETE", objectPath(name));
    // The uploads' ids, to abort each.
    const Answer listed = request("GET", '/' + m_bucket.toUtf8() + "/?prefix=" +
                                             m_folder.toUtf8().toPercentEncoding() + "&uploads=");
    const QStringList keys = elements(listed.body, QStringLiteral("Key"));
    const QStringList ids = elements(listed.body, QStringLiteral("UploadId"));
    // Keys and upload ids are paired by position; qMin stops at the shorter list.
    for (qsizetype i = 0; i < qMin(keys.size(), ids.size()); ++i)
        request("DELETE", '/' + m_bucket.toUtf8() + '/' +
                              keys.at(i).toUtf8().toPercentEncoding("/") +
                              "?uploadId=" + ids.at(i).toUtf8().toPercentEncoding());
}

S3StoreChannel::Settings S3TestFolder::settings() const {
    S3StoreChannel::Settings s;
    s.url = m_url;
    s.accessKey = m_accessKey;
    s.secretKey = m_secretKey;
    s.region = m_region;
    return s;
}

QByteArray S3TestFolder::objectPath(const QString &name) const {
    // The folder is encoded with its slash kept and the name encoded whole, so a "/" in name
    // becomes %2F: bucket b, folder t-abc/, name "a b" gives /b/t-abc/a%20b.
    return '/' + m_bucket.toUtf8() + '/' + m_folder.toUtf8().toPercentEncoding("/") +
           name.toUtf8().toPercentEncoding();
}

S3TestFolder::Answer S3TestFolder::request(const QByteArray &method, const QByteArray &pathAndQuery,
                                           const QList<QByteArray> &headers, const QByteArray &body,
                                           bool sha256Header) const {
    Answer answer;
    // The request body, the response body and the response head pass through temporary files,
    // which keeps binary bodies off the command line.
    QTemporaryFile bodyFile, out, head;
    if (!bodyFile.open() || !out.open() || !head.open())
        return answer;
    bodyFile.write(body);
    bodyFile.flush();
    QStringList args{QStringLiteral("-s"),          QStringLiteral("--path-as-is"),
                     QStringLiteral("-X"),          QString::fromLatin1(method),
                     QStringLiteral("--aws-sigv4"), QStringLiteral("aws:amz:%1:s3").arg(m_region),
                     QStringLiteral("--user"),      m_accessKey + QLatin1Char(':') + m_secretKey,
                     QStringLiteral("-o"),          out.fileName(),
                     QStringLiteral("-D"),          head.fileName(),
                     QStringLiteral("-w"),          QStringLiteral("%{http_code}")};
    // UNSIGNED-PAYLOAD tells the gateway the signature does not cover the body.
    if (sha256Header)
        args << QStringLiteral("-H") << QStringLiteral("x-amz-content-sha256: UNSIGNED-PAYLOAD");
    for (const QByteArray &h : headers)
        args << QStringLiteral("-H") << QString::fromUtf8(h);
    // --data-binary @file sends the file's bytes unchanged, so even an empty body is sent as an
    // empty PUT or POST.
    if (method == "PUT" || method == "POST")
        args << QStringLiteral("--data-binary") << QLatin1Char('@') + bodyFile.fileName();
    // -I makes curl expect no body after the head of a HEAD request.
    if (method == "HEAD")
        args << QStringLiteral("-I");
    args << m_endpoint + QString::fromLatin1(pathAndQuery);
    QProcess curl;
    curl.start(QStringLiteral("curl"), args);
    if (!curl.waitForFinished(60000))
        return answer;
    // -w prints the code on standard output; it is 000, read as 0, when no answer came, and status
    // also stays 0 when curl did not finish within 60 s.
    answer.status = curl.readAllStandardOutput().trimmed().toInt();
    answer.body = out.readAll();
    answer.headers = head.readAll();
    return answer;
}

QByteArray S3TestFolder::object(const QString &name) const {
    const Answer a = request("GET", objectPath(name));
    // Any status other than 200 yields the marker, so has() is false for errors as well as for
    // absent objects.
    return a.status == 200 ? a.body : QByteArray("<missing>");
}

QStringList S3TestFolder::names() const {
    QStringList out;
    QByteArray token;
    // Listing is paged; the loop follows NextContinuationToken until it is absent or empty, or the
    // status is not 200.
    for (;;) {
        QByteArray query = '/' + m_bucket.toUtf8() + "/?";
        if (!token.isEmpty())
            query += "continuation-token=" + token.toPercentEncoding() + '&';
        query += "list-type=2&prefix=" + m_folder.toUtf8().toPercentEncoding();
        const Answer a = request("GET", query);
        for (const QString &key : elements(a.body, QStringLiteral("Key")))
            out << key.mid(m_folder.size());
        const QStringList next = elements(a.body, QStringLiteral("NextContinuationToken"));
        if (a.status != 200 || next.isEmpty() || next.first().isEmpty())
            break;
        token = next.first().toUtf8();
    }
    return out;
}

QStringList S3TestFolder::uploads() const {
    // One request, not paged; only the keys are kept.
    const Answer a = request("GET", '/' + m_bucket.toUtf8() + "/?prefix=" +
                                        m_folder.toUtf8().toPercentEncoding() + "&uploads=");
    QStringList out;
    for (const QString &key : elements(a.body, QStringLiteral("Key")))
        out << key.mid(m_folder.size());
    return out;
}
