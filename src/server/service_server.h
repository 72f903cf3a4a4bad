#pragma once

#include "build_settings.h"
#include "server/connection_limits.h"
#include "server/http_connection.h"
#include "server/live_socket.h"
#include "server/local_live_hub.h"
#include "server/service_database.h"
#include "server/database_live_text_store.h"
#include "server/pg_live_listener.h"
#include "server/text_budget.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <QDateTime>
#include <QJsonObject>

#include <functional>
#include <optional>

// The reference service: the JSON API under "/api", the live endpoint (a WebSocket at
// the public URL's path, "?token=..."), and the public pages. Everything runs on one
// network thread, the one that runs context(); the database is used there only.
// Every connection is bounded in size and time (HttpConnection, LiveSocket), and
// the connections of one client address, and of all, are capped.
class ServiceServer : public HttpConnection::Handler
{
public:
    struct Options
    {
        QString public_url = QStringLiteral("http://127.0.0.1:8765");
        QString latest_version = QString::fromLatin1(CURRENT_APP_VERSION);
        QString release_notes;
        // Pages at PUBLIC_URL/<name> as well as at the private link PUBLIC_URL/<name>/<key>.
        bool public_pages = false;
        std::size_t max_connections = 4096;
        std::size_t max_connections_per_address = 256;
        HttpConnection::Limits http;
        LiveSocket::Limits live;
        // What publishers can make the service hold: messages being read, live texts
        // and page messages (see TextBudget).
        std::size_t text_budget_bytes = 192u << 20;
        // Live texts that arrive within this time of each other are stored together.
        std::chrono::milliseconds store_delay{500};
    };

    ServiceServer(ServiceDatabase& db, Options options);
    ~ServiceServer() override;
    ServiceServer(const ServiceServer&) = delete;
    ServiceServer& operator=(const ServiceServer&) = delete;

    // Listens on `host`:`port` (0: a free port); the error text when that fails.
    std::optional<QString> listen(const QString& host, quint16 port);
    quint16 port() const;
    // The address users reach, when it is known only once the port is.
    void set_public_url(const QString& public_url);
    const QString& public_url() const { return _options.public_url; }
    boost::asio::io_context& context() { return _context; }

    LiveHub& hub() { return _hub; }
    const TextBudget& budget() const { return _budget; }
    const HttpConnection::Limits& limits() const { return _options.http; }
    std::size_t open_connections() const { return _connections.open(); }

    // Where the one line per request goes; standard output unless replaced.
    std::function<void(const QString&)> log;
    // The service's clock; tests move it to expire sessions.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };

    // HttpConnection::Handler
    HttpConnection::Response handle(const HttpConnection::Request& request,
                                    std::chrono::steady_clock::time_point started) override;
    std::optional<HttpConnection::Response> upgrade(boost::beast::tcp_stream& stream, HttpConnection::Request request,
                                                    ConnectionLimits::Slot& slot) override;
    void log_refusal(boost::beast::string_view method, boost::beast::string_view target,
                     boost::beast::http::status status) override;

    // A request path as the access log shows it (the query is left out): as received,
    // control and non-ASCII bytes written as \xNN, so that no line can be forged or cut.
    static QString printable_target(boost::beast::string_view target);

private:
    using Status = boost::beast::http::status;
    struct Reply
    {
        Status status = Status::ok;
        QByteArray content_type;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
    };

    void _accept();
    std::optional<QString> _local_path(const QString& path) const;
    Reply _route(const HttpConnection::Request& request, const QString& path);
    Reply _login(const HttpConnection::Request& request);
    Reply _updates() const;
    Reply _bugs(const HttpConnection::Request& request);
    Reply _signup(const HttpConnection::Request& request);
    Reply _new_link(const HttpConnection::Request& request);
    Reply _user_page(const QStringList& parts, bool raw);
    std::optional<ServiceDatabase::User> _page_user(const QStringList& parts) const;
    QString _live_url(const ServiceDatabase::User& user) const;
    Reply _page(const QByteArray& html, Status status = Status::ok) const;
    static Reply _json(const QJsonObject& object, Status status = Status::ok);
    static Reply _error(const QString& message, Status status);
    // The answer when the last statement could not reach the database, else `otherwise`.
    Reply _unless_unavailable(Reply otherwise);
    HttpConnection::Response _response(const HttpConnection::Request& request, const Reply& reply) const;
    std::string _without_page_key(boost::beast::string_view target) const;
    void _log_line(boost::beast::string_view method, boost::beast::string_view target, int status,
                   std::chrono::steady_clock::time_point started);

    ServiceDatabase& _db;
    Options _options;
    QString _base; // path of the public URL, "" at the root
    TextBudget _budget; // posts to _context, which is made after it but never used before
    std::string _instance; // names this instance to the others on a shared database
    DatabaseLiveTextStore _store;
    LocalLiveHub _hub;
    std::unique_ptr<PgLiveListener> _listener; // what the other instances store (PostgreSQL)
    ConnectionLimits _connections;
    // Last, so that it goes first: the connections it still holds give their slots back
    // and leave the hub while both are there.
    boost::asio::io_context _context{1};
    boost::asio::ip::tcp::acceptor _acceptor{_context};
};
