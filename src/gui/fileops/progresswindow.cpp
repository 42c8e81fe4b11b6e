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
    m_queue = new QLabel(this);
    m_queue->setObjectName(QStringLiteral("queueText"));
    m_queue->setAccessibleName(QStringLiteral("正在存储的文件"));
    m_queue->setTextInteractionFlags(Qt::NoTextInteraction);
    m_queue->hide();

    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("ProgressBar1"));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);

    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("progressText"));
    m_text->setAccessibleName(QStringLiteral("传送进度"));
    m_text->setTextInteractionFlags(Qt::NoTextInteraction);

    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setToolTip(QStringLiteral("停止正在进行的传送"));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &ProgressWindow::cancelRequested);

    auto *row = new QHBoxLayout;
    row->addWidget(m_text, 1);
    row->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    layout->addWidget(m_queue);
    layout->addWidget(m_bar);
    layout->addLayout(row);
    // Wide enough for "1023.9 MB / 1023.9 MB，1023.9 MB/秒，剩余 59 分 59 秒" beside the button.
    const int textWidth =
        m_text->fontMetrics().horizontalAdvance(QStringLiteral("1023.9 MB / 1023.9 MB，1023.9 "
                                                               "MB/秒，剩余 59 分 59 秒"));
    setFixedSize(std::max(420, textWidth + m_cancel->sizeHint().width() + 40),
                 layout->sizeHint().height());
}

void ProgressWindow::setQueueText(const QString &text) {
    // A long name is cut in its middle, where its start and its extension both stay readable.
    m_queue->setText(m_queue->fontMetrics().elidedText(text, Qt::ElideMiddle, width() - 2 * 12));
    m_queue->setToolTip(text);
    m_queue->setVisible(!text.isEmpty());
    layout()->activate();
    setFixedHeight(layout()->sizeHint().height());
}

void ProgressWindow::closeEvent(QCloseEvent *event) {
    // Closing the window stops the transfer like 取消; whoever runs it hides the window.
    event->ignore();
    Q_EMIT cancelRequested();
}
