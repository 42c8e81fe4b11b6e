#pragma once

#include <QString>
#include <QStringList>

// The one door to message boxes and file dialogs. Windows and operations receive it through
// their constructors; the GUI shows real boxes, tests answer from a script.
class Prompter {
public:
    enum class Icon { None, Information, Warning, Critical, Question };

    virtual ~Prompter() = default;

    // A question with the buttons Yes and No; true only for Yes.
    virtual bool ask(const QString &text, const QString &title, Icon icon = Icon::Warning) = 0;
    virtual void tell(const QString &text, const QString &title, Icon icon = Icon::None) = 0;
    // Empty text when the user cancels.
    virtual QString openFile(const QString &title, const QString &filter = QString()) = 0;
    // The same dialog for one file or several; an empty list when the user cancels.
    virtual QStringList openFiles(const QString &title, const QString &filter = QString()) = 0;
    virtual QString browseFolder(const QString &title) = 0;
};
