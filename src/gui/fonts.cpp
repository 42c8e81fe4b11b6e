/*
 * Sets the application's default font, redirects two legacy CJK family names to installed
 * substitutes, and loads Qt's Chinese translation when it is present.
 */
#include "fonts.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QTranslator>

void installChineseLook() {
    const QStringList song = {QStringLiteral("Noto Serif CJK SC"),
                              QStringLiteral("Noto Sans CJK SC")};
    QFont::insertSubstitutions(QStringLiteral("宋体"), song);
    QFont::insertSubstitutions(QStringLiteral("新宋体"), song);
    QFont ui(QStringLiteral("Noto Sans CJK SC"));
    ui.setPointSize(10);
    QApplication::setFont(ui);

    auto *translator = new QTranslator(qApp);
    // If the translation file is missing, the translator is deleted and Qt keeps its built-in
    // texts.
    if (translator->load(QStringLiteral("qtbase_zh_CN"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}
