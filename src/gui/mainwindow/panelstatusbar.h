#pragma once

#include <QList>
#include <QStatusBar>

class QLabel;

// A status bar of text panels (numbered from 1), each of a fixed width.
class PanelStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit PanelStatusBar(QWidget *parent = nullptr);
    // Adds a panel width pixels wide and gives its number. A springing panel takes the room
    // the bar has left over, never narrower than its minimum.
    int addPanel(int width, int minimum, bool spring = false);
    QLabel *panel(int number) const;
    QString panelText(int number) const;
    void setPanelText(int number, const QString &text);

private:
    QList<QLabel *> m_panels;
};
