#pragma once

#include <QWidget>

class QProgressBar;

// The progress window of the transfers: a small separate window titled "Ostrelle" whose only
// control is ProgressBar1. One instance, loaded hidden with the main window.
class ForBar : public QWidget {
    Q_OBJECT
public:
    explicit ForBar(QWidget *parent = nullptr);
    QProgressBar *progressBar() const { return m_bar; }

private:
    QProgressBar *m_bar;
};
