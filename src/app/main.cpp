#include "app/application.h"
#include "gui/fonts.h"
#include "gui/widgetprompter.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[]) {
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tarnwick"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/ostrelle.svg")));
    installChineseLook();

    WidgetPrompter prompter;
    Application app(Config::load(), &prompter);
    app.start();
    if (app.ended())
        return 0;
    return QApplication::exec();
}
