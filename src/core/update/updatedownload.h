#pragma once

#include "prompter.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

class QSaveFile;

// One download of the update package: the HTTP request, its state texts and progress, and the
// package file. The body goes to a temporary file beside the package that replaces it only
// when every announced byte has arrived, so a failed or stopped download leaves the earlier
// package as it was. Runs on the event loop; the window only draws what it reports.
class UpdateDownload : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 chunkSize = 512;

    explicit UpdateDownload(Prompter &prompter, QObject *parent = nullptr);
    ~UpdateDownload() override;

    // Starts a new download of url into packagePath; one still running is stopped first.
    void start(const QUrl &url, const QString &packagePath);
    // Stops the download without a message; the temporary file is closed and removed.
    void cancel();

    bool running() const { return m_reply != nullptr; }
    qint64 expectedSize() const { return m_size; }
    qint64 received() const { return m_received; }

    static QString title() { return QStringLiteral("在线升级"); }
    static QString progressText(qint64 bytes, int percent);

Q_SIGNALS:
    void statusChanged(const QString &text);
    void percentChanged(int percent);
    // The package is in place and the completion message has been shown.
    void completed();
    // The download stopped on an error after its message.
    void failed();

private:
    void onHeaders();
    void onReadyRead();
    void onFinished();
    // Writes what has arrived in chunks; a short last chunk only once the response is over.
    bool drain(bool all);
    void stop();
    void fail(const QString &text);
    void setStatus(const QString &text);

    Prompter &m_prompter;
    QNetworkAccessManager m_nam;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QSaveFile> m_file;
    QString m_packagePath;
    qint64 m_size = 0;
    qint64 m_received = 0;
    bool m_sizeChecked = false;
};
