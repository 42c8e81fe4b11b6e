#include "panelstatusbar.h"

#include <QLabel>

PanelStatusBar::PanelStatusBar(QWidget *parent) : QStatusBar(parent) {
    setSizeGripEnabled(false);
}

int PanelStatusBar::addPanel(int width, int minimum, bool spring) {
    auto *label = new QLabel(this);
    const int number = int(m_panels.size()) + 1;
    label->setObjectName(QStringLiteral("Panel%1").arg(number));
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    label->setTextFormat(Qt::PlainText);
    label->setIndent(3);
    if (spring) {
        label->setMinimumWidth(minimum);
        addWidget(label, 1);
    } else {
        label->setFixedWidth(qMax(width, minimum));
        addWidget(label);
    }
    m_panels.append(label);
    return number;
}

QLabel *PanelStatusBar::panel(int number) const {
    return number >= 1 && number <= m_panels.size() ? m_panels.at(number - 1) : nullptr;
}

QString PanelStatusBar::panelText(int number) const {
    const QLabel *p = panel(number);
    return p ? p->text() : QString();
}

void PanelStatusBar::setPanelText(int number, const QString &text) {
    if (QLabel *p = panel(number)) {
        p->setText(text);
        // A long text is cut at the panel's edge. Tooltips render whatever looks like markup,
        // and the text may hold a folder's name: escaped, it reads as written.
        p->setToolTip(text.isEmpty() ? text
                                     : QStringLiteral("<p style='white-space:pre'>") +
                                           text.toHtmlEscaped() + QStringLiteral("</p>"));
    }
}
