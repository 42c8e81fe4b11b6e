#include "windowplacement.h"

#include <QScreen>
#include <QWidget>

namespace WindowPlacement {

void centreOn(QWidget *window, const QWidget *from) {
    if (!window || !from || !from->isVisible())
        return;
    window->ensurePolished();
    if (!window->testAttribute(Qt::WA_Resized))
        window->adjustSize();
    // Client areas, which are known before the window is shown; the frames are alike.
    QRect placed(QPoint(), window->size());
    placed.moveCenter(from->geometry().center());
    if (const QScreen *screen = from->screen()) {
        const QRect area = screen->availableGeometry();
        // A window larger than its screen keeps its top left corner on it.
        placed.moveLeft(qMax(area.left(), qMin(placed.left(), area.right() - placed.width() + 1)));
        placed.moveTop(qMax(area.top(), qMin(placed.top(), area.bottom() - placed.height() + 1)));
    }
    window->setGeometry(placed);
}

} // namespace WindowPlacement
