/*
 * A QLabel that paints either a resource drawing fitted by Artwork::drawFitted or a pixmap
 * stretched over the whole rect. Each setter clears the other, so the last one set wins. Mouse
 * tracking makes mouseMoved fire even with no button held.
 */
#include "imagebox.h"

#include "artwork.h"

#include <QMouseEvent>
#include <QPainter>

ImageBox::ImageBox(QWidget *parent) : QLabel(parent) {
    setMouseTracking(true);
}

void ImageBox::setPicture(const QPixmap &picture) {
    m_picture = picture;
    m_drawing.clear();
    update();
}

void ImageBox::setDrawing(const QString &resource) {
    m_drawing = resource;
    m_picture = QPixmap();
    update();
}

void ImageBox::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_drawing.isEmpty())
        Artwork::drawFitted(&p, m_drawing, rect());
    else if (!m_picture.isNull())
        p.drawPixmap(rect(), m_picture);
}

void ImageBox::mousePressEvent(QMouseEvent *event) {
    m_pressed = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void ImageBox::mouseReleaseEvent(QMouseEvent *event) {
    // The release must fall inside the box, so dragging out of it cancels the click.
    const bool click = m_pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    m_pressed = false;
    QLabel::mouseReleaseEvent(event);
    if (click)
        Q_EMIT clicked();
}

void ImageBox::mouseMoveEvent(QMouseEvent *event) {
    Q_EMIT mouseMoved();
    QLabel::mouseMoveEvent(event);
}
