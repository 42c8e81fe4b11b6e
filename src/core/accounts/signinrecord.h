#pragma once

#include "accounts/accounts.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class Accounts;
class Clock;
class Config;
template <typename T> class QFutureWatcher;

// The public address of a start, as the outside lookup page tells it, for the sign-in record
// (Accounts::recordSignIn).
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

// What the request for the lookup page brought back.
struct LookupPage;

} // namespace SignInRecord

// Asks the lookup page for the public address without blocking the window, gives up after the
// configured time or once the page is longer than maxPageBytes, and then writes the record. A
// dead, missing or overlong page, or one without a dotted address, only leaves the address and
// place unknown. Accounts that find the address themselves are not made to wait for the page.
class SignInRecorder : public QObject {
    Q_OBJECT
public:
    SignInRecorder(Accounts &accounts, const Config &config, Clock &clock,
                   QObject *parent = nullptr);
    ~SignInRecorder() override;

    void start(const Account &account);
    bool isFinished() const { return m_finished; }

    // After finished(): the address found (empty when unknown) and what was written.
    QString address() const { return m_address.value_or(QString()); }
    SignInWritten written() const { return m_written; }

Q_SIGNALS:
    void finished();

private:
    void pageArrived();
    void finish();

    Accounts &m_accounts;
    const Config &m_config;
    Clock &m_clock;
    Account m_account;
    // The page is asked for on a worker thread; stop tells it to give up.
    QFutureWatcher<SignInRecord::LookupPage> *m_lookup = nullptr;
    std::shared_ptr<std::atomic_bool> m_stop = std::make_shared<std::atomic_bool>(false);
    bool m_finished = false;
    std::optional<QString> m_address;
    SignInWritten m_written;
};
