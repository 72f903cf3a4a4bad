#pragma once

#include <QList>
#include <QString>
#include <QVariant>

// What ServiceDatabase runs its statements on: SQLite or PostgreSQL. Statements use "?"
// for their values, which are always passed as parameters.
class SqlEngine
{
public:
    struct Result
    {
        bool ok = false;
        QList<QVariantList> rows;
        qint64 rows_affected = 0;
        QString error;
        bool unavailable = false; // the database server could not be reached
    };

    virtual ~SqlEngine() = default;
    virtual bool is_postgres() const = 0;
    // Integers come back as qint64, texts as QString, blobs as QByteArray.
    virtual Result run(const QString& sql, const QVariantList& params = {}) = 0;
    // Whether commits wait for the disk (where the engine lets that be chosen).
    virtual void set_synchronous(bool) {}
};
