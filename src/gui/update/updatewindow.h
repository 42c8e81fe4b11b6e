#pragma once

#include "appcontext.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class UpdateDownload;

// The online update window: downloads the update package into the data folder and shows the
// transfer's state and progress. Closes itself once the package is in place; closing it
// earlier stops the download.
class UpdateWindow : public QWidget {
    Q_OBJECT
public:
    explicit UpdateWindow(const AppContext &ctx, QWidget *parent = nullptr);

    // Starts the download (again), as opening the window does.
    void startDownload();
    UpdateDownload *transfer() const { return m_download; }
    QString packagePath() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    const Config &m_config;
    QLabel *m_statusLabel;
    QProgressBar *m_progressBar;
    UpdateDownload *m_download;
};
