#pragma once

#include "app/application.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// Driving the program's windows as a user would, by the names of their controls.
namespace WindowDriving {

// The program's window of that name when it is shown, else null.
inline QWidget *visible(Application &app, const char *name) {
    QWidget *w = app.window(QLatin1String(name));
    return w && w->isVisible() ? w : nullptr;
}

inline void type(QWidget *w, const char *name, const QString &text) {
    auto *field = w->findChild<QLineEdit *>(QLatin1String(name));
    QVERIFY(field);
    field->setText(text);
}

inline void click(QWidget *w, const char *name) {
    auto *button = w->findChild<QPushButton *>(QLatin1String(name));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace WindowDriving
