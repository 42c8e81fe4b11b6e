/*
 * Runs the public-file search for the button or the toolbar: run() checks the keyword, opens the
 * storage, asks the catalogue for public files and fills the list through SearchView, while
 * columns() gives each variant's headers.
 */
#include "publicsearch.h"

#include "boxtitles.h"
#include "database/fieldlimits.h"
#include "remotenaming.h"

PublicSearch::PublicSearch(const AppContext &context, SearchView &view)
    : m_ctx(context), m_view(view) {}

QList<SearchColumn> PublicSearch::columns(Variant variant) {
    if (variant == Variant::Toolbar)
        return {{QStringLiteral("文件"), 3500, 0},
                {QStringLiteral("大小"), 2000, 0},
                {QStringLiteral("存储时间"), 2500, 0},
                {QStringLiteral("备注"), 3000, 0}};
    // The button's columns share one width and take header pictures 1 to 4 in order.
    return {{QStringLiteral("文件"), 2500, 1},
            {QStringLiteral("大小"), 2500, 2},
            {QStringLiteral("存储时间"), 2500, 3},
            {QStringLiteral("备注"), 2500, 4}};
}

Fetched<int> PublicSearch::run(const QString &keyword, Variant variant) {
    if (keyword.isEmpty()) {
        const QString ask = variant == Variant::Toolbar
                                ? QStringLiteral("请输入要搜索的资料的关键字！")
                                : QStringLiteral("请输入关键字！");
        m_ctx.prompter.tell(ask, appTitle());
        return Fetched<int>::failure(ask, Result::Code::Refused);
    }
    // Nothing changes for a keyword no file name can contain, as for an empty one.
    const QString problem = FieldLimits::check(FieldLimits::Field::SearchKeyword, keyword);
    if (!problem.isEmpty()) {
        m_ctx.prompter.tell(problem, appTitle());
        return Fetched<int>::failure(problem, Result::Code::Refused);
    }
    // The list replaces the welcome picture even when the connection then fails.
    m_view.showList();
    if (const Result opened = m_ctx.storage.open(); !opened)
        return Fetched<int>::failure(opened.reason, Result::Code::NoConnection); // told by the app

    const Fetched<QList<FileRow>> found = m_ctx.storage.files().publicFiles(keyword);
    // No match leaves the list as it was, rows included, and counts as success with 0.
    if (found.ok() && found.value.isEmpty()) {
        m_ctx.prompter.tell(QStringLiteral("没有您需要的资料！"), appTitle());
        return Fetched<int>::of(0);
    }
    // A query that failed leaves the headers without rows and says nothing.
    m_view.resetList(columns(variant));
    // The failure keeps the query's code and reason, with 0 as the value.
    if (!found.ok())
        return {0, found.result};
    const int count = m_view.appendRows(found.value);
    // Only the button's run reports the count in the status bar.
    if (variant == Variant::Button)
        m_view.setStatus(QStringLiteral("您搜索出") + QString::number(count) +
                         QStringLiteral("个文件"));
    return Fetched<int>::of(count);
}
