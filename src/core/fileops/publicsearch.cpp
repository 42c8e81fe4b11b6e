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
    return {{QStringLiteral("文件"), 2500, 1},
            {QStringLiteral("大小"), 2500, 2},
            {QStringLiteral("存储时间"), 2500, 3},
            {QStringLiteral("备注"), 2500, 4}};
}

PublicSearch::Outcome PublicSearch::run(const QString &keyword, Variant variant) {
    m_count = 0;
    if (keyword.isEmpty()) {
        m_ctx.prompter.tell(variant == Variant::Toolbar
                                ? QStringLiteral("请输入要搜索的资料的关键字！")
                                : QStringLiteral("请输入关键字！"),
                            appTitle());
        return Outcome::NoKeyword;
    }
    // Nothing changes for a keyword no file name can contain, as for an empty one.
    const QString problem = FieldLimits::check(FieldLimits::Field::SearchKeyword, keyword);
    if (!problem.isEmpty()) {
        m_ctx.prompter.tell(problem, appTitle());
        return Outcome::Unfit;
    }
    m_view.showList();
    if (!m_ctx.storage.open())
        return Outcome::NoConnection; // the application tells the user

    const Fetched<QList<FileRow>> found = m_ctx.storage.files().publicFiles(keyword);
    const bool any = found.ok() && !found.value.isEmpty();
    if (found.ok() && !any) {
        m_ctx.prompter.tell(QStringLiteral("没有您需要的资料！"), appTitle());
        return Outcome::NoMatch;
    }
    // A query that failed leaves the headers without rows and says nothing.
    m_view.resetList(columns(variant));
    if (!any)
        return Outcome::QueryFailed;
    m_count = m_view.appendRows(found.value);
    if (variant == Variant::Button)
        m_view.setStatus(QStringLiteral("您搜索出") + QString::number(m_count) +
                         QStringLiteral("个文件"));
    return Outcome::Listed;
}
