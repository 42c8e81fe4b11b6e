#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class Clock;
class Config;
class Database;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// The record of a start in the signed-in account's record of table name: when (ntime), from
// which public address (ip) and where that address is (dz, from table ip).
namespace SignInRecord {

// The most of the lookup page that is read; a longer page gives no address.
constexpr qint64 maxPageBytes = 64 * 1024;

// The address on the outside lookup page: the text after the first "[" up to the next "[" or
// "]", or to the end of the page. Nothing when the page has no "[" or no "]".
std::optional<QString> addressFromPage(const QString &page);

// One less than the 32-bit value of a dotted address, as table ip keeps its ranges (0.0.0.1
// gives 0). Nothing unless the address is exactly four decimal numbers from 0 to 255 separated
// by dots, with nothing else around them.
std::optional<qint64> addressNumber(const QString &address);

struct Written {
    bool ntime = false;
    bool ip = false;
    bool dz = false;
};

// Writes the record in one update: ntime always; ip when the address is a dotted address; dz
// (country followed by city) when a range of table ip holds it. False when the update fails.
bool write(Database &db, const QString &user, const QDateTime &when,
           const std::optional<QString> &address, Written *written = nullptr,
           QString *error = nullptr);

} // namespace SignInRecord

// Asks the lookup page for the public address without blocking the window, gives up after the
// configured time or once the page is longer than maxPageBytes, and then writes the record. A
// dead, missing or overlong page, or one without a dotted address, only leaves the address and
// place unknown.
class SignInRecorder : public QObject {
    Q_OBJECT
public:
    SignInRecorder(Database &db, const Config &config, Clock &clock, QObject *parent = nullptr);
    ~SignInRecorder() override;

    void start(const QString &user);
    bool isFinished() const { return m_finished; }

    // After finished(): the address found (empty when unknown) and what was written.
    QString address() const { return m_address.value_or(QString()); }
    SignInRecord::Written written() const { return m_written; }

Q_SIGNALS:
    void finished();

private:
    void pageHeaders();
    void pagePart();
    void pageArrived();
    void finish();

    Database &m_db;
    const Config &m_config;
    Clock &m_clock;
    QString m_user;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTimer *m_deadline = nullptr;
    QByteArray m_page;
    bool m_timedOut = false;
    bool m_tooLong = false;
    bool m_finished = false;
    std::optional<QString> m_address;
    SignInRecord::Written m_written;
};
