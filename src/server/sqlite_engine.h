/*
 * Declares the SQLite implementation of SqlEngine, which keeps its own named Qt connection from
 * open() until destruction.
 */
#pragma once

#include "server/sql_engine.h"

#include <QSqlDatabase>

#include <optional>

// Statements on a SQLite file through Qt's driver.
class SqliteEngine : public SqlEngine
{
public:
    SqliteEngine();
    ~SqliteEngine() override;

    // Returns the error text, or nothing on success.
    std::optional<QString> open(const QString& path);
    bool is_postgres() const override { return false; }
    Result run(const QString& sql, const QVariantList& params) override;
    void set_synchronous(bool synchronous) override;

private:
    QString _connection;
    QSqlDatabase _db;
};
