#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

// The progress window of the transfers: a small separate window titled "Ostrelle" with the bar
// ProgressBar1, a line that reads the bytes done of the total, the speed and the time left,
// and the button 取消. Over the bar, while several files are stored, a line tells which one
// moves. One instance, loaded hidden with the main window.
class ProgressWindow : public QWidget {
    Q_OBJECT
public:
    explicit ProgressWindow(QWidget *parent = nullptr);
    QProgressBar *progressBar() const { return m_progressBar; }
    QLabel *progressText() const { return m_progressLabel; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QLabel *queueText() const { return m_queueLabel; }
    // The line over the bar; an empty text hides it.
    void setQueueText(const QString &text);

Q_SIGNALS:
    // 取消, or the window's own close button: the user wants the transfer stopped.
    void cancelRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *m_queueLabel;
    QProgressBar *m_progressBar;
    QLabel *m_progressLabel;
    QPushButton *m_cancelButton;
};
