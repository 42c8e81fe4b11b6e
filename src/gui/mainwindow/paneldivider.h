#pragma once

#include <QWidget>

// The thin light grey divider between the two panes, with a fine pattern.
class PanelDivider : public QWidget {
    Q_OBJECT
public:
    explicit PanelDivider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
