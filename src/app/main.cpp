#include "app/application.h"
#include "gui/fonts.h"
#include "gui/widgetprompter.h"
#include "logfile.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[]) {
    QApplication qapp(argc, argv);
    // A box without a title of its own shows the application's name. No display name is
    // set: the window system would append it to every window's caption.
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/ostrelle.svg")));
    installChineseLook();

    const Config config = Config::load();
    if (const Result opened = setLogFile(config.logFile); !opened)
        qWarning("cannot open the log file %s: %s", qPrintable(config.logFile),
                 qPrintable(opened.reason));

    WidgetPrompter prompter;
    Application app(config, &prompter);
    app.start();
    if (app.ended())
        return 0;
    return QApplication::exec();
}
