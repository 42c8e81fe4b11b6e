#pragma once

class QWidget;

namespace WindowPlacement {
// Moves window so that it opens centred on from (where the user was looking), kept on from's
// screen. Nothing moves when from is missing or not shown.
void centreOn(QWidget *window, const QWidget *from);
} // namespace WindowPlacement
