#pragma once

#include "appcontext.h"

#include <QList>
#include <QSqlQuery>
#include <QString>

// A column of the result list: header text, width in twips and header picture (counted from
// 1 in the list's header images; 0 for none).
struct SearchColumn {
    QString text;
    int widthTwips = 2500;
    int headerImage = 0;
};

// What the search needs of the main window: the keyword box Text2, the file list LV and the
// second panel of the status bar. The GUI implements it over Formwl; tests without widgets.
class SearchView {
public:
    virtual ~SearchView() = default;

    virtual QString keyword() const = 0;
    // Shows the list instead of the welcome picture.
    virtual void showList() = 0;
    // Removes every row and column header, then adds these columns.
    virtual void resetList(const QList<SearchColumn> &columns) = 0;
    // Adds a row for the current record and every one after it (lbname by position: name 1,
    // siz 3, date 4, bz 5); gives the number added.
    virtual int appendRows(QSqlQuery &rs) = 0;
    virtual void setStatus(const QString &text) = 0;
};

// The search of public files: the records of every user whose lx is 共享 and whose name
// contains the keyword. The search button Command2 and toolbar button 3 run it; the toolbar's
// run asks with another text, shows other column widths without pictures and leaves the
// status bar alone.
class PublicSearch {
public:
    enum class Variant { Button, Toolbar };
    // Unfit: a keyword wider than a file name or holding a control character; the user is told.
    enum class Outcome { NoKeyword, Unfit, NoMatch, QueryFailed, Listed, Ended };

    PublicSearch(const AppContext &context, SearchView &view);

    Outcome run(Variant variant = Variant::Button);
    // Rows listed by the last run.
    int count() const { return m_count; }

    // The LIKE pattern of a keyword: contained anywhere. The keyword's own % and _ stay
    // wildcards; every other character, the escape character and [ included, stands for itself.
    static QString likePattern(const QString &keyword);
    // Prepares and executes the search on a query of the connection; false when it fails.
    static bool exec(QSqlQuery &q, const QString &keyword);
    static QList<SearchColumn> columns(Variant variant);

private:
    AppContext m_ctx;
    SearchView &m_view;
    int m_count = 0;
};
