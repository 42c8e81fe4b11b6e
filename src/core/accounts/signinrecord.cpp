#include "signinrecord.h"

#include "clock.h"
#include "config.h"
#include "logging.h"
#include "store/curlcommon.h"

#include <QFutureWatcher>
#include <QStringDecoder>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <curl/curl.h>

namespace SignInRecord {

std::optional<QString> addressFromPage(const QString &page) {
    const qsizetype open = page.indexOf(QLatin1Char('['));
    if (open < 0 || !page.contains(QLatin1Char(']')))
        return std::nullopt;
    const qsizetype from = open + 1;
    qsizetype to = page.size();
    for (qsizetype i = from; i < page.size(); ++i) {
        if (page.at(i) == QLatin1Char('[') || page.at(i) == QLatin1Char(']')) {
            to = i;
            break;
        }
    }
    return page.mid(from, to - from);
}

std::optional<qint64> addressNumber(const QString &address) {
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    qint64 number = 0;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return std::nullopt;
        int value = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            value = value * 10 + (c.unicode() - '0');
        }
        if (value > 255)
            return std::nullopt;
        number = number * 256 + value;
    }
    return number - 1;
}

struct LookupPage {
    bool answered = false; // the web server's whole answer came, whatever its status
    QByteArray page;       // its body, when it came and was no longer than maxPageBytes
};

} // namespace SignInRecord

namespace {

// One request for the lookup page, on a worker thread.
struct PageCall {
    CURL *handle = nullptr;
    QByteArray page;
    bool tooLong = false;
    const std::atomic_bool *stop = nullptr;

    static size_t onHeader(char *data, size_t size, size_t count, void *self) {
        auto *call = static_cast<PageCall *>(self);
        const size_t n = size * count;
        if (!QByteArray(data, qsizetype(n)).trimmed().isEmpty())
            return n;
        // The head has ended: a page announced longer than the limit is not read at all. A
        // redirect's or an interim answer's length says nothing of the page.
        const int status = curlStatus(call->handle);
        if (status < 200 || (status < 400 && status >= 300 && curlHeader(call->handle, "Location")))
            return n;
        bool ok = false;
        const qint64 announced = curlHeader(call->handle, "Content-Length")
                                     .value_or(QByteArray())
                                     .trimmed()
                                     .toLongLong(&ok);
        if (ok && announced > SignInRecord::maxPageBytes) {
            call->tooLong = true;
            return 0;
        }
        return n;
    }
    static size_t onWrite(char *data, size_t size, size_t count, void *self) {
        auto *call = static_cast<PageCall *>(self);
        const size_t n = size * count;
        if (call->page.size() + qint64(n) > SignInRecord::maxPageBytes) {
            call->tooLong = true;
            return 0;
        }
        call->page.append(data, qsizetype(n));
        return n;
    }
    static int onProgress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<PageCall *>(self)->stop->load() ? 1 : 0;
    }
};

SignInRecord::LookupPage fetchPage(const QByteArray &url, bool secure, int timeoutMs,
                                   const std::shared_ptr<std::atomic_bool> &stop) {
    CurlSetup setup;
    setup.protocols = "http,https";
    setup.timeoutMs = timeoutMs;
    // Some lookup pages answer browsers only.
    setup.userAgent = "Mozilla/5.0";
    CurlEasy handle;
    CURL *c = handle.prepare(setup);
    if (!c)
        return {};
    PageCall call;
    call.handle = c;
    call.stop = stop.get();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    // A page that has moved is followed, never from HTTPS down to plain HTTP.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 50L);
    if (secure)
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &PageCall::onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &call);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &PageCall::onWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &call);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &PageCall::onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &call);
    const CURLcode done = curl_easy_perform(c);
    SignInRecord::LookupPage result;
    // Any complete answer of the web server counts, whatever its status; a connection that
    // failed or took too long, or a page over the limit, gives no page.
    result.answered = done == CURLE_OK && !call.tooLong && curlStatus(c) != 0;
    if (result.answered)
        result.page = call.page;
    else if (!call.tooLong && !stop->load())
        qCInfo(lcLogin) << "no lookup page:" << curl_easy_strerror(done);
    return result;
}

} // namespace

SignInRecorder::SignInRecorder(Accounts &accounts, const Config &config, Clock &clock,
                               QObject *parent)
    : QObject(parent), m_accounts(accounts), m_config(config), m_clock(clock) {}

SignInRecorder::~SignInRecorder() {
    // The request ends on its own at its next turn; nothing of this object is left in it.
    m_stop->store(true);
}

void SignInRecorder::start(const Account &account) {
    m_account = account;
    const QUrl url(m_config.lookupUrl.trimmed());
    if (!m_accounts.needsPublicAddress() || m_config.lookupUrl.trimmed().isEmpty() ||
        !url.isValid()) {
        // Without a lookup page the address stays unknown; the time is recorded all the same.
        QTimer::singleShot(0, this, &SignInRecorder::finish);
        return;
    }
    m_lookup = new QFutureWatcher<SignInRecord::LookupPage>(this);
    connect(m_lookup, &QFutureWatcherBase::finished, this, &SignInRecorder::pageArrived);
    m_lookup->setFuture(QtConcurrent::run(fetchPage, url.toEncoded(),
                                          url.scheme() == QLatin1String("https"),
                                          qMax(1, m_config.lookupTimeoutMs), m_stop));
}

void SignInRecorder::pageArrived() {
    const SignInRecord::LookupPage got = m_lookup->result();
    m_lookup->deleteLater();
    m_lookup = nullptr;
    if (got.answered) {
        QStringDecoder decode(m_config.lookupCodePage.toLatin1().constData());
        if (!decode.isValid())
            decode = QStringDecoder(QStringDecoder::Utf8);
        m_address = SignInRecord::addressFromPage(decode.decode(got.page));
        // Only a dotted address is kept; any other text between the brackets is none.
        if (m_address && !SignInRecord::addressNumber(*m_address))
            m_address.reset();
    }
    finish();
}

void SignInRecorder::finish() {
    if (m_finished)
        return;
    // The user signs in whether the record is written or not.
    const Fetched<SignInWritten> written =
        m_accounts.recordSignIn(m_account, m_clock.now(), m_address);
    if (written.ok())
        m_written = written.value;
    else
        qCWarning(lcLogin) << "sign-in record not written:" << written.result.reason;
    m_finished = true;
    Q_EMIT finished();
}
