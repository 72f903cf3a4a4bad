/*
 * Runs SQL statements on one SQLite file through a Qt connection registered under a random UUID,
 * so several engines can be open side by side. open() must succeed before run() is of use; it
 * sends its setup statements through run() as well. run() copies every row into a Result, so
 * nothing refers to the query once it returns.
 */
#include "server/sqlite_engine.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

SqliteEngine::SqliteEngine() : _connection(QUuid::createUuid().toString()) {}

SqliteEngine::~SqliteEngine()
{
    // Invalid when open() was never called. The handle must be cleared before removeDatabase(),
    // since Qt considers the connection in use while a copy of it exists.
    if (_db.isValid()) {
        _db.close();
        _db = QSqlDatabase();
        QSqlDatabase::removeDatabase(_connection);
    }
}

std::optional<QString> SqliteEngine::open(const QString& path)
{
    _db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _connection);
    _db.setDatabaseName(path);
    if (!_db.open())
        return _db.lastError().text();
    for (const char* statement : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON",
                                  "PRAGMA busy_timeout=5000"}) {
        const Result result = run(QString::fromLatin1(statement), {});
        if (!result.ok)
            return result.error;
    }
    return std::nullopt;
}

void SqliteEngine::set_synchronous(bool synchronous)
{
    run(synchronous ? QStringLiteral("PRAGMA synchronous=NORMAL") : QStringLiteral("PRAGMA synchronous=OFF"), {});
}

SqlEngine::Result SqliteEngine::run(const QString& sql, const QVariantList& params)
{
    QSqlQuery query(_db);
    query.setForwardOnly(true);
    Result result;
    if (!query.prepare(sql)) {
        result.error = query.lastError().text();
        return result;
    }
    // Values are bound by position, so their order must match the "?" marks.
    for (const QVariant& param : params)
        query.addBindValue(param);
    if (!query.exec()) {
        result.error = query.lastError().text();
        return result;
    }
    // A statement without a result set has no columns and yields no rows.
    const int columns = query.record().count();
    while (query.next()) {
        QVariantList row;
        row.reserve(columns);
        for (int column = 0; column < columns; ++column)
            row.append(query.value(column));
        result.rows.append(std::move(row));
    }
    result.rows_affected = query.numRowsAffected();
    result.ok = true;
    return result;
}
