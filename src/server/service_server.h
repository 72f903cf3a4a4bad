#pragma once

#include "build_settings.h"
#include "server/async_log.h"
#include "server/connection_limits.h"
#include "server/database_live_text_store.h"
#include "server/database_pool.h"
#include "server/http_connection.h"
#include "server/live_socket.h"
#include "server/local_live_hub.h"
#include "server/pg_live_listener.h"
#include "server/service_database.h"
#include "server/text_budget.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <QDateTime>
#include <QJsonObject>

#include <functional>
#include <list>
#include <optional>

// The reference service: the JSON API under "/api", the live endpoint (a WebSocket at
// the public URL's path, "?token=..."), and the public pages. The network thread runs
// context() and never waits: database work goes to a pool of workers with connections
// of their own and comes back when done, or the request is answered 503 after
// `database_wait`; requests that need no database are answered at once. Every
// connection is bounded in size and time (HttpConnection, LiveSocket), and the
// connections of one client address, and of all, are capped.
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
        // Texts longer than this many characters are served in parts.
        std::size_t page_part_chars = PageLayout::DEFAULT_PART_CHARS;
        // How long a request waits for the database before it is answered 503.
        std::chrono::milliseconds database_wait{5000};
        // Database workers (0: as suits the engine) and the calls that may wait for one.
        int database_workers = 0;
        std::size_t database_queue = 1024;
        // Log lines that may wait for a slow output before new ones are dropped.
        std::size_t log_lines = 10'000;
        // Called on a database worker once a page's address is checked, before the page
        // is served or joins; tests hold pages there.
        std::function<void()> page_checked;
    };

    ServiceServer(ServiceDatabase& db, Options options);
    ~ServiceServer() override;
    ServiceServer(const ServiceServer&) = delete;
    ServiceServer& operator=(const ServiceServer&) = delete;

    // Opens the database workers and listens on `host`:`port` (0: a free port); the
    // error text when that fails.
    std::optional<QString> listen(const QString& host, quint16 port);
    quint16 port() const;
    // The address users reach, when it is known only once the port is.
    void set_public_url(const QString& public_url);
    const QString& public_url() const { return _options.public_url; }
    boost::asio::io_context& context() { return _context; }

    // Once the network loop has ended: stores what waits, for at most `wait` while the
    // database takes texts (it gives up after 2 s without one stored), and stops the
    // threads. `stuck` says a thread is still inside a database call: the process must
    // then end without destroying the server.
    struct Stopped
    {
        std::size_t unstored = 0;
        bool stuck = false;
    };
    Stopped shut_down(std::chrono::milliseconds wait);

    LocalLiveHub& hub() { return _hub; }
    const TextBudget& budget() const { return _budget; }
    const HttpConnection::Limits& limits() const { return _options.http; }
    std::size_t open_connections() const { return _connections.open(); }

    // Where the one line per request goes (standard output unless replaced), and the
    // service's other lines (standard error). Lines are written off the network thread.
    void set_log(std::function<void(const QString&)> sink) { _access_log.set_sink(std::move(sink)); }
    void set_error_log(std::function<void(const QString&)> sink) { _error_log.set_sink(std::move(sink)); }
    // Waits at most `wait` until the lines logged so far have gone out.
    bool flush_log(std::chrono::milliseconds wait) { return _access_log.flush(wait) && _error_log.flush(wait); }
    // The service's clock; tests move it to expire sessions.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };

    // HttpConnection::Handler
    void handle(const HttpConnection::Request& request, std::chrono::steady_clock::time_point started,
                HttpConnection::Respond respond) override;
    void upgrade(boost::beast::tcp_stream& stream, HttpConnection::Request request, ConnectionLimits::Slot& slot,
                 HttpConnection::Upgraded done) override;
    void log_refusal(boost::beast::string_view method, boost::beast::string_view target,
                     boost::beast::http::status status) override;

    // A request path as the access log shows it (the query is left out): as received,
    // control and non-ASCII bytes written as \xNN, so that no line can be forged or cut.
    static QString printable_target(boost::beast::string_view target);
    // `target` without its query, its escapes decoded and its slashes single, with any
    // page key replaced by "-": what the access log may show.
    std::string loggable_target(boost::beast::string_view target) const;

private:
    using Status = boost::beast::http::status;
    struct Reply
    {
        Status status = Status::ok;
        QByteArray content_type;
        SharedBody::value_type body;
        QList<std::pair<QByteArray, QByteArray>> headers;
    };
    class Exchange;
    using ExchangePtr = std::shared_ptr<Exchange>;
    // Which user's page a path names, which part, and whether as plain text.
    struct PageRoute
    {
        QString username;
        QString key; // empty for a public page
        std::size_t part = 0;
        bool numbered = false; // the part was given
        bool raw = false;
        QString text_id; // the text the part is asked of ("?text="), when named
    };
    enum class Kind { Json, Page };

    std::string _logged_target(boost::beast::string_view target) const;
    void _accept();
    void _cool_down_later();
    std::optional<QString> _local_path(const QString& path) const;
    void _route(const ExchangePtr& exchange, const QString& path);
    void _login(const ExchangePtr& exchange);
    Reply _updates() const;
    void _bugs(const ExchangePtr& exchange);
    void _signup(const ExchangePtr& exchange);
    void _new_link(const ExchangePtr& exchange);
    void _user_page(const ExchangePtr& exchange, const PageRoute& route);
    void _serve_page(const ExchangePtr& exchange, const PageRoute& route, const ServiceDatabase::User& user,
                     std::optional<LiveText> live, std::shared_ptr<const PageLayout> layout);
    std::optional<PageRoute> _page_route(const QStringList& parts) const;
    void _answer(const ExchangePtr& exchange, Reply reply);
    // Hands the upgrade's stream to a new live socket.
    void _take(const ExchangePtr& exchange, const ServiceDatabase::User& user, LiveSocket::Role role, std::size_t part,
               std::uint64_t checked_at, bool receipts);
    std::function<DbResult<ServiceDatabase::User>(ServiceDatabase&)> _find_page_user(const PageRoute& route) const;
    QString _live_url(const ServiceDatabase::User& user) const;
    std::shared_ptr<const std::string> _escaped_part(const LiveText& live, const PageLayout& layout, std::size_t index);

    // Runs `work` on a database worker and `then` with its result, unless the exchange
    // was answered meanwhile (it waited too long); answers "try again" when the workers
    // are too busy to take it.
    template <class T>
    void _database(const ExchangePtr& exchange, std::function<T(ServiceDatabase&)> work, std::function<void(T)> then);
    // The one place that turns a database's reason into an answer.
    static Reply _failure(DbStatus status, Kind kind, const QString& base, Reply not_found);
    static Reply _failure(DbStatus status, Kind kind, const QString& base, Reply not_found, Reply failed);
    // A request of a session that is gone (log in again) or that could not be done.
    static Reply _session_failure(DbStatus status, const QString& base, const QString& failed);

    static Reply _page(const QByteArray& html, Status status = Status::ok);
    static Reply _json(const QJsonObject& object, Status status = Status::ok);
    static Reply _error(const QString& message, Status status);
    static Reply _unavailable(Kind kind, const QString& base);
    HttpConnection::Response _response(const HttpConnection::Request& request, Reply reply) const;
    void _log_line(boost::beast::string_view method, boost::beast::string_view target, int status,
                   std::chrono::steady_clock::time_point started);

    ServiceDatabase& _db;
    Options _options;
    // Before everything that logs, so that it goes after it.
    AsyncLog _access_log;
    AsyncLog _error_log;
    QString _base; // path of the public URL, "" at the root
    TextBudget _budget; // posts to _context, which is made after it but never used before
    std::string _instance; // names this instance to the others on a shared database
    DatabasePool _pool;
    DatabaseLiveTextStore _store;
    boost::asio::thread_pool _layouts{1}; // works out the parts of huge texts
    LocalLiveHub _hub;
    std::unique_ptr<PgLiveListener> _listener; // what the other instances store (PostgreSQL)
    ConnectionLimits _connections;
    // Escaped parts of the texts pages show, newest first; a few, shared by their readers.
    struct EscapedPart
    {
        std::weak_ptr<const Bytes> text;
        std::size_t index = 0;
        std::shared_ptr<const std::string> html;
    };
    std::list<EscapedPart> _escaped;
    bool _shut_down = false;
    // Last, so that it goes first: the connections it still holds give their slots back
    // and leave the hub while both are there.
    boost::asio::io_context _context{1};
    boost::asio::ip::tcp::acceptor _acceptor{_context};
    boost::asio::steady_timer _cooling{_context}; // lets the hub give memory back
};
