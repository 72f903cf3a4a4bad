#include "server/pg_connection.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <libpq-fe.h>

#include <poll.h>

PgConnection::~PgConnection()
{
    disconnect();
}

namespace {

// The passwords an address holds, as written: in the user part ("user:password@", the
// user part running to the last "@") and in "password=" parameters.
QStringList passwords_in(const QString& uri)
{
    QStringList found;
    const qsizetype scheme = uri.indexOf(QLatin1String("://"));
    if (scheme < 0)
        return found;
    const qsizetype start = scheme + 3;
    const qsizetype at = uri.lastIndexOf(QLatin1Char('@'));
    if (at > start) {
        const QString user_part = uri.mid(start, at - start);
        const qsizetype colon = user_part.indexOf(QLatin1Char(':'));
        if (colon >= 0 && colon + 1 < user_part.size())
            found.append(user_part.mid(colon + 1));
    }
    static const QRegularExpression parameter(QStringLiteral("[?&]password=([^&]*)"),
                                              QRegularExpression::CaseInsensitiveOption);
    for (const QRegularExpressionMatch& match : parameter.globalMatch(uri)) {
        if (!match.captured(1).isEmpty())
            found.append(match.captured(1));
    }
    return found;
}

} // namespace

namespace {

// `text` with every stretch of it that is part of `secret`, four characters or more
// (or the whole of a shorter secret), replaced by "***": libpq's messages quote pieces
// of an address it could not read, cut wherever its parser stopped.
QString without_pieces_of(const QString& text, const QString& secret)
{
    const qsizetype least = std::min<qsizetype>(4, secret.size());
    QString out;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype length = 0;
        while (at + length < text.size() && secret.contains(QStringView(text).mid(at, length + 1)))
            ++length;
        if (length >= least && length > 0) {
            out += QStringLiteral("***");
            at += length;
        } else {
            out += text[at];
            ++at;
        }
    }
    return out;
}

} // namespace

// Each password is replaced as written in the URI and as decoded, and so is any piece
// of it.
QString PgConnection::scrubbed(QString text, const std::string& uri)
{
    for (const QString& password : passwords_in(QString::fromStdString(uri))) {
        for (const QString& form : {password, QUrl::fromPercentEncoding(password.toUtf8())}) {
            if (!form.isEmpty())
                text = without_pieces_of(text, form);
        }
    }
    return text.trimmed();
}

QString PgConnection::without_password(const QString& uri)
{
    QString shown = uri;
    const qsizetype scheme = shown.indexOf(QLatin1String("://"));
    const qsizetype at = shown.lastIndexOf(QLatin1Char('@'));
    if (scheme >= 0 && at > scheme + 3) {
        const qsizetype colon = shown.indexOf(QLatin1Char(':'), scheme + 3);
        if (colon >= 0 && colon < at)
            shown.replace(colon + 1, at - colon - 1, QStringLiteral("***"));
    }
    static const QRegularExpression parameter(QStringLiteral("([?&]password=)[^&]*"),
                                              QRegularExpression::CaseInsensitiveOption);
    shown.replace(parameter, QStringLiteral("\\1***"));
    return shown;
}

namespace {

// Defaults before the URI's own settings, which win: give up on a server that does not
// answer within `timeout`, and notice a connection whose server went away unseen (no
// reset) within about 15 s rather than TCP's minutes.
struct ConnectSettings
{
    explicit ConnectSettings(const std::string& uri, std::chrono::seconds timeout) : seconds(std::to_string(timeout.count()))
    {
        values = {seconds.c_str(), "vantor-zozir-service", "10", "5", "3", "15000", "UTF8", uri.c_str(), nullptr};
    }
    std::string seconds;
    // client_encoding: texts are exchanged as UTF-8 whatever PGCLIENTENCODING says.
    const char* keywords[9] = {"connect_timeout", "application_name", "keepalives_idle", "keepalives_interval",
                               "keepalives_count", "tcp_user_timeout", "client_encoding", "dbname", nullptr};
    std::vector<const char*> values;
};

} // namespace

std::optional<QString> PgConnection::connect(const std::string& uri, std::chrono::seconds timeout)
{
    disconnect();
    _uri = uri;
    const ConnectSettings settings(uri, timeout);
    _connection = PQconnectdbParams(settings.keywords, settings.values.data(), 1);
    if (PQstatus(_connection) != CONNECTION_OK) {
        _error = scrubbed(QString::fromUtf8(PQerrorMessage(_connection)), uri);
        disconnect();
        return _error;
    }
    _finish_connecting();
    return std::nullopt;
}

void PgConnection::start_connecting(const std::string& uri)
{
    disconnect();
    _uri = uri;
    const ConnectSettings settings(uri, std::chrono::seconds(5));
    _connection = PQconnectStartParams(settings.keywords, settings.values.data(), 1);
    _started = false;
    if (!_connection || PQstatus(_connection) == CONNECTION_BAD) {
        _error = _connection ? scrubbed(QString::fromUtf8(PQerrorMessage(_connection)), uri) : QStringLiteral("out of memory");
        disconnect();
    }
}

bool PgConnection::connect_step()
{
    if (!_connection)
        return false;
    if (_started)
        return PQstatus(_connection) == CONNECTION_OK;
    for (;;) {
        switch (PQconnectPoll(_connection)) {
        case PGRES_POLLING_OK:
            return _finish_connecting();
        case PGRES_POLLING_FAILED:
            _error = scrubbed(QString::fromUtf8(PQerrorMessage(_connection)), _uri);
            disconnect();
            return false;
        default: {
            // Go on only while the socket is ready; otherwise come back later.
            pollfd ready{PQsocket(_connection), POLLIN | POLLOUT, 0};
            if (::poll(&ready, 1, 0) <= 0)
                return false;
        }
        }
    }
}

bool PgConnection::_finish_connecting()
{
    _started = true;
    // Notices ("... already exists, skipping") are for people at a psql prompt; libpq
    // would print them on standard error.
    PQsetNoticeProcessor(_connection, [](void*, const char*) {}, nullptr);
    return true;
}

void PgConnection::disconnect()
{
    if (_connection)
        PQfinish(_connection);
    _connection = nullptr;
    _started = false;
}

bool PgConnection::release_buffers()
{
    if (!_connection || PQtransactionStatus(_connection) != PQTRANS_IDLE)
        return false;
    disconnect();
    return true;
}

bool PgConnection::connected() const
{
    return _connection && _started && PQstatus(_connection) == CONNECTION_OK;
}

std::optional<PgConnection::Result> PgConnection::exec(const char* sql, const std::vector<Param>& params, bool binary_results)
{
    if (!_connection) {
        _error = QStringLiteral("not connected");
        return std::nullopt;
    }
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    values.reserve(params.size());
    for (const Param& param : params) {
        // The binary form of TEXT and BYTEA is the bytes themselves (the server still
        // checks TEXT as UTF-8).
        // An empty view may have no data at all, which libpq would take for NULL.
        values.push_back(param.binary ? (param.binary_value.empty() ? "" : param.binary_value.data())
                                      : param.text_value.c_str());
        lengths.push_back(int(param.binary ? param.binary_value.size() : param.text_value.size()));
        formats.push_back(param.binary ? 1 : 0);
    }
    Result result(PQexecParams(_connection, sql, int(params.size()), nullptr, values.data(), lengths.data(),
                               formats.data(), binary_results ? 1 : 0),
                  PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        _error = scrubbed(QString::fromUtf8(PQresultErrorMessage(result.get())), _uri);
        if (_error.isEmpty())
            _error = scrubbed(QString::fromUtf8(PQerrorMessage(_connection)), _uri);
        // A lost connection (an error libpq made itself, without a SQLSTATE) or a server
        // shutting down (classes 08 and 57P) may leave libpq's status as it was: the
        // connection is over either way.
        const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
        const std::string_view code = state ? state : "";
        if (PQstatus(_connection) != CONNECTION_OK || code.empty() || code.starts_with("08") || code.starts_with("57P"))
            disconnect();
        return std::nullopt;
    }
    return result;
}

int PgConnection::socket() const
{
    return _connection ? PQsocket(_connection) : -1;
}

bool PgConnection::consume_input()
{
    return _connection && PQconsumeInput(_connection) == 1 && PQstatus(_connection) == CONNECTION_OK;
}

std::optional<std::string> PgConnection::next_notification()
{
    if (!_connection)
        return std::nullopt;
    PGnotify* notify = PQnotifies(_connection);
    if (!notify)
        return std::nullopt;
    std::string payload = notify->extra ? notify->extra : "";
    PQfreemem(notify);
    return payload;
}
