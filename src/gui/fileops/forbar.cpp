/*
 * Builds the bare progress window: a fixed 360 x 64 top-level window whose single child is a bar
 * running from 0 to 100, padded by 12 pixels.
 */
#include "forbar.h"

#include <QProgressBar>
#include <QVBoxLayout>

ForBar::ForBar(QWidget *parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("ForBar"));
    setWindowTitle(QStringLiteral("Ostrelle"));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("ProgressBar1"));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(m_bar);
    setFixedSize(360, 64);
}
