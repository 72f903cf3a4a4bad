#include "server/postgres_engine.h"

#include <QtEndian>

#include <libpq-fe.h>

namespace {

// Type numbers of pg_type for the columns the service reads.
constexpr Oid BOOL_TYPE = 16;
constexpr Oid BYTEA_TYPE = 17;
constexpr Oid INT8_TYPE = 20;
constexpr Oid INT2_TYPE = 21;
constexpr Oid INT4_TYPE = 23;

// Statements that carry more than this keep no connection's buffers afterwards.
constexpr std::size_t HUGE_STATEMENT_BYTES = 4u << 20;

// A column in binary form: numbers in network byte order, texts and blobs as bytes.
QVariant value_of(const PGresult* result, int row, int column)
{
    if (PQgetisnull(result, row, column))
        return QVariant();
    const char* data = PQgetvalue(result, row, column);
    const int length = PQgetlength(result, row, column);
    switch (PQftype(result, column)) {
    case INT8_TYPE:
        return length == 8 ? qint64(qFromBigEndian<qint64>(data)) : QVariant();
    case INT4_TYPE:
        return length == 4 ? qint64(qFromBigEndian<qint32>(data)) : QVariant();
    case INT2_TYPE:
        return length == 2 ? qint64(qFromBigEndian<qint16>(data)) : QVariant();
    case BOOL_TYPE:
        return length == 1 && data[0] != 0;
    case BYTEA_TYPE:
        return QByteArray(data, length);
    default:
        return QString::fromUtf8(data, length);
    }
}

} // namespace

std::optional<QString> PostgresEngine::open(const std::string& uri)
{
    _uri = uri;
    return _pg.connect(uri);
}

QByteArray PostgresEngine::numbered_placeholders(const QString& sql)
{
    const QByteArray utf8 = sql.toUtf8();
    QByteArray numbered;
    numbered.reserve(utf8.size() + utf8.size() / 4);
    int next = 1;
    for (const char c : utf8) {
        if (c == '?')
            numbered += '$' + QByteArray::number(next++);
        else
            numbered += c;
    }
    return numbered;
}

// Connecting again never waits: a server that is slow to answer (or a host that drops
// packets) would otherwise hold up every request on the calling thread.
bool PostgresEngine::_connected()
{
    if (_pg.connected())
        return true;
    if (std::exchange(_reopen, false) && !_pg.connect(_uri))
        return true;
    if (_pg.connecting()) {
        if (_pg.connect_step()) {
            _pause = std::chrono::milliseconds(0);
            return true;
        }
        if (_pg.connecting())
            return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < _retry_at)
        return false;
    _pause = std::min(std::max(2 * _pause, std::chrono::milliseconds(250)), std::chrono::milliseconds(8000));
    _retry_at = now + _pause;
    _pg.start_connecting(_uri);
    return _pg.connect_step();
}

SqlEngine::Result PostgresEngine::run(const QString& sql, const QVariantList& params)
{
    Result result;
    if (!_connected()) {
        result.error = QStringLiteral("The database cannot be reached.");
        result.unavailable = true;
        return result;
    }
    std::vector<QByteArray> held; // what the parameters' views point into
    held.reserve(std::size_t(params.size()));
    std::vector<PgConnection::Param> values;
    for (const QVariant& param : params) {
        if (param.typeId() == QMetaType::QByteArray) {
            held.push_back(param.toByteArray());
            values.push_back(PgConnection::Param::bytes(std::string_view(held.back().constData(), std::size_t(held.back().size()))));
        } else {
            values.push_back(PgConnection::Param::text(param.toString().toStdString()));
        }
    }
    const std::optional<PgConnection::Result> answer = _pg.exec(numbered_placeholders(sql).constData(), values, true);
    if (!answer) {
        result.error = _pg.error();
        result.unavailable = !_pg.connected(); // the connection broke under the statement
        return result;
    }
    const PGresult* rows = answer->get();
    // A huge text in or out leaves libpq's buffers that big: they go before the result
    // is copied, so that at most two copies of the text exist at any time.
    std::size_t sent = 0;
    for (const QByteArray& bytes : held)
        sent += std::size_t(bytes.size());
    if (std::max(sent, std::size_t(PQresultMemorySize(rows))) >= HUGE_STATEMENT_BYTES && _pg.release_buffers())
        _reopen = true;
    const int columns = PQnfields(rows);
    for (int row = 0; row < PQntuples(rows); ++row) {
        QVariantList values_of_row;
        for (int column = 0; column < columns; ++column)
            values_of_row.append(value_of(rows, row, column));
        result.rows.append(std::move(values_of_row));
    }
    result.rows_affected = QByteArray(PQcmdTuples(const_cast<PGresult*>(rows))).toLongLong();
    result.ok = true;
    return result;
}
