/*
 * Finds the country and city of an address number in table ip, taking whichever matching range the
 * query returns first.
 */
#include "accounts/sqladdressplaces.h"

#include "database/database.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

Fetched<std::optional<QString>> SqlAddressPlaces::placeOf(qint64 number) {
    using Place = Fetched<std::optional<QString>>;
    QSqlQuery q(m_db.db());
    q.setForwardOnly(true);
    // Both placeholders take the same number, and bounds count: 100 lies in the range 50 to 100.
    if (!Database::run(q,
                       QStringLiteral("select country, city from ip where ? >= ip1 and ? <= ip2"),
                       {number, number}))
        return Place::failure(Database::errorText(q));
    if (!q.next())
        return Place::of(std::nullopt);
    const QSqlRecord r = q.record();
    // Joined with no separator between country and city.
    return Place::of(q.value(r.indexOf(QStringLiteral("country"))).toString() +
                     q.value(r.indexOf(QStringLiteral("city"))).toString());
}
