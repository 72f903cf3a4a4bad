#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

// One connection to PostgreSQL through libpq, used from one thread at a time.
// Statements take their values as parameters, never spliced into the SQL. Error texts
// never carry the connection's password.
class PgConnection
{
public:
    // A statement's value: in text form (numbers, short texts), or the bytes of a TEXT
    // or BYTEA value as they are, not copied.
    struct Param
    {
        static Param text(std::string value) { return {std::move(value), {}, false}; }
        static Param bytes(std::string_view value) { return {{}, value, true}; }
        std::string text_value; // ended by a zero byte, as libpq reads text parameters
        std::string_view binary_value;
        bool binary = false;
    };
    using Result = std::unique_ptr<pg_result, void (*)(pg_result*)>;

    PgConnection() = default;
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Connects to `uri` (postgresql://...; libpq's query parameters apply); the error text
    // otherwise. Gives up after `timeout` unless the URI sets connect_timeout itself.
    std::optional<QString> connect(const std::string& uri, std::chrono::seconds timeout = std::chrono::seconds(5));
    // The same without waiting: starts connecting, and each later call of
    // connect_step() moves it on as far as it can without waiting; true once connected.
    // Failed attempts end with the connection closed.
    void start_connecting(const std::string& uri);
    bool connect_step();
    bool connecting() const { return _connection && !_started; }
    void disconnect();
    // libpq keeps its buffers at the size of the largest message it ever sent or read:
    // after a huge text, closing the connection (outside a transaction) gives that
    // memory back. True when it was closed.
    bool release_buffers();
    // Whether the connection is up, as far as the last statement told.
    bool connected() const;

    // Runs `sql` ($1, $2... for the parameters) and returns its result with every column
    // in binary form when `binary_results`; nothing on failure (see error()).
    std::optional<Result> exec(const char* sql, const std::vector<Param>& params = {}, bool binary_results = false);
    QString error() const { return _error; }

    // The socket to wait on for notifications, -1 when not connected.
    int socket() const;
    // Reads what arrived on the socket; false when the connection broke.
    bool consume_input();
    // The next notification received (its payload), if any.
    std::optional<std::string> next_notification();

    // `text` without the password of `uri`, however it is written in it.
    static QString scrubbed(QString text, const std::string& uri);
    // `uri` as messages may show it: its password (in the user part, or as a "password"
    // parameter) replaced by "***". Raw passwords may hold "/", "?", "#" and "@": the
    // user part runs to the last "@".
    static QString without_password(const QString& uri);

private:
    bool _finish_connecting();

    pg_conn* _connection = nullptr;
    bool _started = false; // connected at least once since connecting began
    std::string _uri;
    QString _error;
};
