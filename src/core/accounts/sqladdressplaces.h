#pragma once

#include "result.h"

#include <QString>

#include <optional>

class Database;

// Table ip: ranges of public addresses and the country and city they lie in.
class SqlAddressPlaces {
public:
    explicit SqlAddressPlaces(Database &db) : m_db(db) {}

    // Country followed by city of the range that holds number (as SignInRecord::addressNumber
    // gives it); no value when no range does.
    Fetched<std::optional<QString>> placeOf(qint64 number);

private:
    Database &m_db;
};
