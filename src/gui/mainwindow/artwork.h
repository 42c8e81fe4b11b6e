#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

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
QPixmap defaultAvatar();                          // 150 x 150
QPixmap welcomePicture();                         // 1700 x 900
} // namespace Artwork
