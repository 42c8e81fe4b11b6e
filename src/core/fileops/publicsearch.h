#pragma once

#include "appcontext.h"
#include "catalogue/filecatalogue.h"

#include <QList>
#include <QString>

// A column of the result list: header text, width in twips and header picture (counted from
// 1 in the list's header images; 0 for none).
struct SearchColumn {
    QString text;
    int widthTwips = 2500;
    int headerImage = 0;
};

// Where the search shows what it found: the file list LV and the second panel of the status
// bar. The GUI implements it over MainWindow; tests without widgets.
class SearchView {
public:
    virtual ~SearchView() = default;

    // Shows the list instead of the welcome picture.
    virtual void showList() = 0;
    // Removes every row and column header, then adds these columns.
    virtual void resetList(const QList<SearchColumn> &columns) = 0;
    // Adds a row for each file (its name, size, date and remark); gives the number added.
    virtual int appendRows(const QList<FileRow> &rows) = 0;
    virtual void setStatus(const QString &text) = 0;
};

// The search of public files: the records of every user whose lx is 共享 and whose name
// contains the keyword. The search button Command2 and toolbar button 3 run it; the toolbar's
// run asks with another text, shows other column widths without pictures and leaves the
// status bar alone.
class PublicSearch {
public:
    enum class Variant { Button, Toolbar };

    PublicSearch(const AppContext &context, SearchView &view);

    // keyword: the text of Text2 when the command was chosen. Gives the number of rows listed,
    // 0 when nothing matched (the user is told, and that is no failure). Refused, with the text
    // told, for no keyword or one no file name can hold (too wide, a control character); the
    // query's failure, told nothing, when it failed; NoConnection is told by the application.
    Fetched<int> run(const QString &keyword, Variant variant = Variant::Button);

    static QList<SearchColumn> columns(Variant variant);

private:
    AppContext m_ctx;
    SearchView &m_view;
};
