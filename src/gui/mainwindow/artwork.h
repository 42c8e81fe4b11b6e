#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

class QPainter;
class QRectF;

// The main window's pictures, drawn from the SVG files in the resources. Image numbers count
// from 1, as the image lists are counted.
namespace Artwork {
QPixmap render(const QString &resource, const QSize &size);
QIcon icon(const QString &resource, const QSize &size);

QIcon nodeImage(int number);                      // ImageList1, 16 x 16
QIcon nodeIcon(int image, int selectedImage = 0); // a node's picture, another when selected
QIcon toolbarImage(int number);                   // ImageList3, 40 x 40
QIcon itemImage(int number);                      // ImageList4, 16 x 16
QIcon headerImage(int number);                    // ImageList5
QPixmap defaultAvatar(); // 372 x 150: the avatar box's proportions (1935 x 780 twips)
// The welcome drawing (1700 x 900), for ImageBox::setDrawing: the right pane has no fixed shape.
QString welcomeDrawing();

// Draws an SVG of ours into box keeping its proportions: the drawing sits in the middle, and its
// background, painted wider than the drawing's frame, fills the rest of the box.
void drawFitted(QPainter *painter, const QString &resource, const QRectF &box);
} // namespace Artwork
