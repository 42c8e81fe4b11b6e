#include "signinrecord.h"

#include "clock.h"
#include "config.h"
#include "logging.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QStringList>
#include <QTimer>
#include <QUrl>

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

} // namespace SignInRecord

SignInRecorder::SignInRecorder(Accounts &accounts, const Config &config, Clock &clock,
                               QObject *parent)
    : QObject(parent), m_accounts(accounts), m_config(config), m_clock(clock) {}

SignInRecorder::~SignInRecorder() {
    if (m_reply)
        m_reply->abort();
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
    m_network = new QNetworkAccessManager(this);
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        if (m_reply)
            m_reply->abort();
    });
    QNetworkRequest request(url);
    m_reply = m_network->get(request);
    // Qt holds little more than the page may have; the rest stays on the network.
    m_reply->setReadBufferSize(SignInRecord::maxPageBytes);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &SignInRecorder::pageHeaders);
    connect(m_reply, &QNetworkReply::readyRead, this, &SignInRecorder::pagePart);
    connect(m_reply, &QNetworkReply::finished, this, &SignInRecorder::pageArrived);
    m_deadline->start(qMax(1, m_config.lookupTimeoutMs));
}

void SignInRecorder::pageHeaders() {
    if (!m_reply || sender() != m_reply)
        return;
    bool ok = false;
    const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if (ok && announced > SignInRecord::maxPageBytes) {
        m_tooLong = true;
        m_reply->abort();
    }
}

void SignInRecorder::pagePart() {
    if (!m_reply || sender() != m_reply)
        return;
    // One byte more than the limit is enough to know the page is too long.
    m_page += m_reply->read(SignInRecord::maxPageBytes + 1 - m_page.size());
    if (m_page.size() > SignInRecord::maxPageBytes) {
        m_tooLong = true;
        m_page.clear();
        m_reply->abort();
    }
}

void SignInRecorder::pageArrived() {
    m_deadline->stop();
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    // Any complete answer of the web server counts, whatever its status; a connection that
    // failed or took too long gives no page.
    if (!m_timedOut && !m_tooLong &&
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() &&
        reply->error() != QNetworkReply::OperationCanceledError) {
        m_page += reply->read(SignInRecord::maxPageBytes + 1 - m_page.size());
        if (m_page.size() <= SignInRecord::maxPageBytes) {
            QStringDecoder decode(m_config.lookupCodePage.toLatin1().constData());
            if (!decode.isValid())
                decode = QStringDecoder(QStringDecoder::Utf8);
            m_address = SignInRecord::addressFromPage(decode.decode(m_page));
            // Only a dotted address is kept; any other text between the brackets is none.
            if (m_address && !SignInRecord::addressNumber(*m_address))
                m_address.reset();
        }
    }
    m_page.clear();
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
