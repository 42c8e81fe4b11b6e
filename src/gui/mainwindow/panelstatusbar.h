#pragma once

#include <QList>
#include <QStatusBar>

class QLabel;

// A status bar of text panels (numbered from 1), each of a fixed width.
class PanelStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit PanelStatusBar(QWidget *parent = nullptr);
    // Adds a panel width pixels wide (never narrower than minimum) and gives its number.
    int addPanel(int width, int minimum);
    int panelCount() const { return int(m_panels.size()); }
    QLabel *panel(int number) const;
    QString panelText(int number) const;
    void setPanelText(int number, const QString &text);

private:
    QList<QLabel *> m_panels;
};
