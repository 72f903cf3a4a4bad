#pragma once

#include "server/pg_connection.h"
#include "server/sql_engine.h"

#include <chrono>
#include <optional>
#include <string>

// Statements on a PostgreSQL database through libpq. When the server goes away, the
// engine fails fast and tries to connect again at growing intervals (up to 8 s), so that
// a caller on the network thread never waits long for a database that is not there.
class PostgresEngine : public SqlEngine
{
public:
    std::optional<QString> open(const std::string& uri);

    bool is_postgres() const override { return true; }
    Result run(const QString& sql, const QVariantList& params) override;

    // "?" placeholders as PostgreSQL's $1, $2...
    static QByteArray numbered_placeholders(const QString& sql);

private:
    bool _connected();

    PgConnection _pg;
    std::string _uri;
    bool _reopen = false; // closed on purpose after a huge statement: connect again at once
    std::chrono::steady_clock::time_point _retry_at;
    std::chrono::milliseconds _pause{0};
};
