/*
 * Builds the transfer progress window and keeps its height matched to the queue line. The
 * constructor stacks the hidden queue line, the bar, and a row holding the progress text beside
 * the cancel button, then fixes the size. setQueueText later shows or hides the queue line and
 * refits the height. Both the cancel button and a close request from the window frame end in
 * cancelRequested. The close itself is ignored, so hiding the window is left to whoever listens.
 */
#include "progresswindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

ProgressWindow::ProgressWindow(QWidget *parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("ForBar"));
    setWindowTitle(QStringLiteral("Ostrelle"));
    m_queueLabel = new QLabel(this);
    m_queueLabel->setObjectName(QStringLiteral("queueText"));
    m_queueLabel->setAccessibleName(QStringLiteral("正在存储的文件"));
    m_queueLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    // Hidden until setQueueText gets a non-empty text, so a single transfer shows no blank line
    // over the bar.
    m_queueLabel->hide();

    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("ProgressBar1"));
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);

    m_progressLabel = new QLabel(this);
    m_progressLabel->setObjectName(QStringLiteral("progressText"));
    m_progressLabel->setAccessibleName(QStringLiteral("传送进度"));
    m_progressLabel->setTextInteractionFlags(Qt::NoTextInteraction);

    m_cancelButton = new QPushButton(QStringLiteral("取消"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setToolTip(QStringLiteral("停止正在进行的传送"));
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &ProgressWindow::cancelRequested);

    auto *row = new QHBoxLayout;
    row->addWidget(m_progressLabel, 1);
    row->addWidget(m_cancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    layout->addWidget(m_queueLabel);
    layout->addWidget(m_progressBar);
    layout->addLayout(row);
    // Wide enough for "1023.9 MB / 1023.9 MB，1023.9 MB/秒，剩余 59 分 59 秒" beside the button.
    const int textWidth = m_progressLabel->fontMetrics().horizontalAdvance(
        QStringLiteral("1023.9 MB / 1023.9 MB，1023.9 "
                       "MB/秒，剩余 59 分 59 秒"));
    // The width is at least 420 and leaves room for the two 12-pixel margins and the gap between
    // label and button. The height is the layout's hint while the queue line is hidden.
    setFixedSize(std::max(420, textWidth + m_cancelButton->sizeHint().width() + 40),
                 layout->sizeHint().height());
}

void ProgressWindow::setQueueText(const QString &text) {
    // A long name is cut in its middle, where its start and its extension both stay readable.
    m_queueLabel->setText(
        m_queueLabel->fontMetrics().elidedText(text, Qt::ElideMiddle, width() - 2 * 12));
    m_queueLabel->setToolTip(text);
    m_queueLabel->setVisible(!text.isEmpty());
    // Activating the layout first makes its size hint count the line just shown or hidden; the
    // window then grows or shrinks to fit, with its width unchanged.
    layout()->activate();
    setFixedHeight(layout()->sizeHint().height());
}

void ProgressWindow::closeEvent(QCloseEvent *event) {
    // Closing the window stops the transfer like 取消; whoever runs it hides the window.
    event->ignore();
    Q_EMIT cancelRequested();
}
