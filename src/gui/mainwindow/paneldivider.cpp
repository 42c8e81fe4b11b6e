#include "paneldivider.h"

#include <QPainter>

PanelDivider::PanelDivider(QWidget *parent) : QWidget(parent) {}

void PanelDivider::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), QColor(224, 224, 224));
    // A fine dotted grid, every other pixel in every other row.
    p.setPen(QColor(200, 200, 200));
    for (int y = 0; y < height(); y += 2)
        for (int x = (y / 2) % 2; x < width(); x += 2)
            p.drawPoint(x, y);
}
