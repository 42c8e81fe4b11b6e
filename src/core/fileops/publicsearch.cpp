#include "publicsearch.h"

#include "database/fieldlimits.h"
#include "database/likepattern.h"
#include "remotenaming.h"

PublicSearch::PublicSearch(const AppContext &context, SearchView &view)
    : m_ctx(context), m_view(view) {}

QString PublicSearch::likePattern(const QString &keyword) {
    return QLatin1Char('%') + LikePattern::keepingWildcards(keyword) + QLatin1Char('%');
}

bool PublicSearch::exec(QSqlQuery &q, const QString &keyword) {
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("select * from lbname where lx=? and name like ? escape '!'")))
        return false;
    q.addBindValue(publicFolder());
    q.addBindValue(likePattern(keyword));
    return q.exec();
}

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

PublicSearch::Outcome PublicSearch::run(Variant variant) {
    m_count = 0;
    const QString keyword = m_view.keyword();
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
    m_ctx.session.selname = keyword;
    if (!m_ctx.db.openConn())
        return Outcome::Ended; // the program has ended

    QSqlQuery rs(m_ctx.db.db());
    const bool ok = exec(rs, keyword);
    const bool any = ok && rs.next();
    if (ok && !any) {
        m_ctx.prompter.tell(QStringLiteral("没有您需要的资料！"), appTitle());
        return Outcome::NoMatch;
    }
    // A query that failed leaves the headers without rows and says nothing.
    m_view.resetList(columns(variant));
    if (!any)
        return Outcome::QueryFailed;
    m_count = m_view.appendRows(rs);
    if (variant == Variant::Button)
        m_view.setStatus(QStringLiteral("您搜索出") + QString::number(m_count) +
                         QStringLiteral("个文件"));
    return Outcome::Listed;
}
