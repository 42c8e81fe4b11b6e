#pragma once

#include <QLabel>
#include <QPixmap>

// An image that stretches its picture over its whole size and reports clicks and moves. Our own
// drawings are fitted to the box instead, so they keep their shape.
class ImageBox : public QLabel {
    Q_OBJECT
public:
    explicit ImageBox(QWidget *parent = nullptr);
    void setPicture(const QPixmap &picture);
    QPixmap picture() const { return m_picture; }
    // An SVG of ours (see Artwork::drawFitted), drawn for the box's present size until a picture
    // is set.
    void setDrawing(const QString &resource);
    QString drawing() const { return m_drawing; }

Q_SIGNALS:
    void clicked();
    void mouseMoved();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QPixmap m_picture;
    QString m_drawing;
    bool m_pressed = false;
};
