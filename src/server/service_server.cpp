/*
 * Answers the service's HTTP requests and turns upgrades into live sockets, on one network loop
 * that owns the exchanges and the hub. A request becomes an Exchange, is routed by its path, and
 * has its database work run on the pool; the result is posted back to the loop, where the answer
 * is built, logged and sent. Live texts go from the store, or from the PostgreSQL listener, to the
 * hub by the same kind of post, so callbacks from other threads do not touch the hub directly. The
 * constructor connects these parts, listen() starts the pool before it opens the port, and
 * shut_down() belongs after the loop has ended.
 */
#include "server/service_server.h"

#include "server/html_pages.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>
#include <cstdio>

#include <malloc.h>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {

QString bearer_token(const HttpConnection::Request& request)
{
    // The scheme is matched exactly, with one space, and the 7 skipped below is the length of
    // "Bearer ". A missing header or another scheme gives a null string instead of an error, so
    // the session lookup is what turns the request down.
    const beast::string_view header = request[http::field::authorization];
    if (!header.starts_with("Bearer "))
        return QString();
    return QString::fromUtf8(header.data() + 7, qsizetype(header.size() - 7)).trimmed();
}

std::optional<QJsonObject> json_object(const std::string& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    // A valid document can also be an array, which is refused here, so callers can read fields
    // without asking what they were given. A field that is absent then reads as an undefined
    // value, whose toString() is empty.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Eight random bytes in hex.
std::string new_instance_name()
{
    return QByteArray::number(QRandomGenerator::system()->generate64(), 16).toStdString();
}

// A request's target as a URL. An origin-form target is a path, whatever it starts
// with: "//name/..." is not an authority.
QUrl target_url(beast::string_view target)
{
    const QByteArray bytes(target.data(), qsizetype(target.size()));
    // "/ann/2?text=x" gets a scheme and a host just so that QUrl can split it into path and query;
    // callers read nothing else of it. A target that does not start with a slash is parsed as
    // received, so an absolute-form one keeps its own host.
    return QUrl::fromEncoded(bytes.startsWith('/') ? "http://localhost" + bytes : bytes);
}

// A part's number as a path gives it: 1 to 999999, without leading zeros.
std::optional<std::size_t> part_number(const QString& segment)
{
    // Six digits at most means the conversion below cannot overflow, and refusing a leading zero
    // gives each part a single spelling: "7" is a part, while "07" and "0" are not.
    if (segment.isEmpty() || segment.size() > 6 || segment.startsWith(QLatin1Char('0')))
        return std::nullopt;
    // Compared with the ASCII digits by hand, because QChar's own digit test also accepts the
    // digits of other scripts. Signs and spaces, which a number conversion may let through, are
    // refused as well.
    for (const QChar c : segment) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    return std::size_t(segment.toULongLong());
}

AsyncLog::Sink print_to(std::FILE* stream)
{
    // The line and its line feed go out in one fputs call, and the flush makes the line visible at
    // once even when the stream is a file or a pipe, which the C library buffers in blocks.
    return [stream](const QString& line) {
        std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stream);
        std::fflush(stream);
    };
}

int default_workers(const QString& address)
{
    // PostgreSQL serves several connections at once; SQLite writes one at a time, and
    // two readers already keep the network thread from ever waiting on it.
    return ServiceDatabase::is_postgres_address(address) ? 4 : 2;
}

} // namespace

// One request on its way to an answer: the answer is given once, by whichever comes
// first, the work or the time limit on the database.
class ServiceServer::Exchange
{
public:
    // An exchange is held by the callbacks that still need it: the timer's, the database result's
    // and the hub's. It goes when the last of them has run or been dropped.
    Exchange(boost::asio::io_context& context, HttpConnection::Request asked, std::chrono::steady_clock::time_point at)
        : request(std::move(asked)), started(at), timer(context)
    {
    }

    HttpConnection::Request request; // a copy: an answer given at the time limit lets the connection go on
    // The time given in the log line counts from here, so it includes the wait in the database
    // queue.
    std::chrono::steady_clock::time_point started;
    Kind kind = Kind::Json;
    // handle() sets this one and upgrade() sets `upgraded`, never both. _answer() calls whichever
    // is set.
    HttpConnection::Respond respond;
    // An upgrade: what the connection lends until `upgraded` is called.
    HttpConnection::Upgraded upgraded;
    // Borrowed, like the slot below, and null for a plain request. Both belong to the connection,
    // so _take() must move them out before it calls `upgraded`.
    beast::tcp_stream* stream = nullptr;
    ConnectionLimits::Slot* slot = nullptr;
    net::steady_timer timer;
    // Set by the first database call. Later calls of the same exchange find it set and share the
    // time limit that is already running, so several steps together get one `database_wait`.
    bool timing = false;
    // Read and written on the network loop, which is why it needs no lock. Workers look at
    // `abandoned` instead.
    bool answered = false;
    // Set with `answered`, read by the database workers.
    std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);
};

// A worker count of zero or less means the default for the kind of database. The pool hands each
// result to the loop through net::post, so what follows a database call may touch exchanges and
// the hub. With PostgreSQL the store's delay is zero, since pages there get a text after it was
// stored and a delay would hold up the readers.
ServiceServer::ServiceServer(ServiceDatabase& db, Options options)
    : _db(db), _options(std::move(options)), _access_log(print_to(stdout), _options.log_lines),
      _error_log(print_to(stderr), _options.log_lines),
      _budget(_context, _options.text_budget_bytes, _options.live.publisher_message_bytes),
      _instance(new_instance_name()),
      _pool(db.address(), _options.database_workers > 0 ? _options.database_workers : default_workers(db.address()),
            _options.database_queue, [this](std::function<void()> result) { net::post(_context, std::move(result)); }),
      _store(db.address(), _pool, db.is_postgres() ? std::chrono::milliseconds(0) : _options.store_delay, &_budget, _instance),
      _hub(_store, [this] { return clock(); },
           LocalLiveHub::Options{db.is_postgres(), _options.page_part_chars,
                                 [this](std::function<void()> work, std::function<void()> then) {
                                     // Layout work runs on its own threads, so that a long text
                                     // does not hold up the loop. The continuation is posted back
                                     // to the loop, and the lambda is mutable so that it can move
                                     // `then` out instead of copying it.
                                     net::post(_layouts, [this, work = std::move(work), then = std::move(then)]() mutable {
                                         work();
                                         net::post(_context, std::move(then));
                                     });
                                 }},
           &_budget),
      _connections(_options.max_connections, _options.max_connections_per_address)
{
    // The store writes on its own thread; what it wrote lets the hub free memory, and
    // on a shared database is what the pages get.
    _store.on_stored = [this](qint64 user_id, const LiveText& text) {
        // The text is captured by value, because the reference the store passes need not outlive
        // this call while the posted work runs later.
        net::post(_context, [this, user_id, text] { _hub.stored(user_id, text); });
    };
    _store.on_refused = [this](qint64 user_id, const TextBytes& text, const QString& reason) {
        net::post(_context, [this, user_id, text, reason] { _hub.refused(user_id, text, reason); });
    };
    // Without PostgreSQL `_listener` stays null and the hub's two callbacks below stay unset. Code
    // that uses the listener elsewhere has to test it first, as shut_down() does.
    if (db.is_postgres()) {
        _listener = std::make_unique<PgLiveListener>(db.address().toStdString(), _instance);
        // This one returns a value to the listener, so it cannot be posted to the loop: the budget
        // is called directly on the thread that calls back.
        _listener->keep = [this](Bytes&& bytes) { return _budget.keep(std::move(bytes)); };
        _listener->on_text = [this](qint64 user_id, LiveText text) {
            net::post(_context, [this, user_id, text = std::move(text)]() mutable { _hub.arrived(user_id, std::move(text)); });
        };
        _listener->on_close_pages = [this](qint64 user_id) {
            net::post(_context, [this, user_id] { _hub.close_pages(user_id); });
        };
        // The listener is told which users the hub wants followed, and told again when the hub no
        // longer does.
        _hub.on_watch = [this](qint64 user_id, bool watched) {
            watched ? _listener->watch(user_id) : _listener->unwatch(user_id);
        };
        // A reader at one instance, the publisher at another: receipts travel too.
        _listener->on_read = [this](qint64 user_id, std::string id, std::string at) {
            net::post(_context, [this, user_id, id = std::move(id), at = std::move(at)] { _hub.receipt(user_id, id, at); });
        };
        // Captured by value, since `id` and `at` are references that end with this call. Nothing
        // waits for the outcome: a full queue or a failed announcement loses this one receipt for
        // the other instances and changes nothing for the reader.
        _hub.on_read = [this](qint64 user_id, const std::string& id, const std::string& at) {
            _pool.call<DbStatus>([=, instance = _instance](ServiceDatabase& worker) {
                                     return worker.announce_read(user_id, id, at, instance);
                                 },
                                 [](DbStatus) {});
        };
        // Started after its callbacks are set, since a message can arrive as soon as the listener
        // runs and would otherwise meet an empty function.
        _listener->start();
    }
    _store.log = [this](const QString& line) { _error_log.write(line); };
    // Goes through the setter even though the option is already stored: the setter trims the
    // slashes and works out `_base`, which routing and links depend on.
    set_public_url(_options.public_url);
}

// The network loop has ended: nothing may be posted to it any more, and the sockets
// the budget keeps waiting go while the loop's services that they need are still there.
ServiceServer::~ServiceServer()
{
    // When the caller did not stop the server itself, texts not yet written get up to a day to
    // reach the database, which in practice means waiting until the store is done.
    if (!_shut_down)
        shut_down(std::chrono::hours(24));
    _budget.close();
}

// Each step gets what is left of `wait`. The database workers go first: what they were
// asked for no longer has anyone to answer.
ServiceServer::Stopped ServiceServer::shut_down(std::chrono::milliseconds wait)
{
    _shut_down = true;
    // One deadline for the whole stop, so a slow step leaves less for the next. `left` never goes
    // below zero, which keeps a negative wait out of the calls below.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const auto left = [deadline] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                        std::chrono::milliseconds(0));
    };
    Stopped stopped;
    // The pool gets 200 ms at most. With a `wait` of 5 s, the store can then still use about 4.8
    // s, and that is where unwritten texts would be lost.
    stopped.stuck = !_pool.stop(std::min(left(), std::chrono::milliseconds(200)));
    bool store_stuck = false;
    stopped.unstored = _store.stop(left(), &store_stuck);
    stopped.stuck = stopped.stuck || store_stuck;
    // The listener gets at least 500 ms even when the store has used up the time, so the whole
    // stop can last longer than `wait`.
    if (_listener && !_listener->stop(std::max(left(), std::chrono::milliseconds(500))))
        stopped.stuck = true;
    // Has no time limit, unlike the steps before it: it returns when the layouts already handed to
    // these threads are finished.
    _layouts.join();
    // The lines of the last requests before whatever the caller prints next.
    _access_log.flush(std::chrono::seconds(1));
    _error_log.flush(std::chrono::seconds(1));
    return stopped;
}

// Without a trailing slash, so that links are "<public url>/<name>/<key>".
void ServiceServer::set_public_url(const QString& public_url)
{
    QString url = public_url;
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    _options.public_url = url;
    // The path under which a proxy may serve the service. A public URL with the path "/app/" gives
    // "/app", and one without a path gives an empty base. Routing strips this prefix and the pages
    // put it in front of their links.
    _base = QUrl(url).path();
    while (_base.endsWith(QLatin1Char('/')))
        _base.chop(1);
}

std::optional<QString> ServiceServer::listen(const QString& host, quint16 port)
{
    // The database comes first: when it cannot be reached, its error is returned before any port
    // is taken.
    if (const auto error = _pool.start())
        return *error;
    beast::error_code error;
    // Takes numeric IPv4 and IPv6 addresses and looks up no names, so "localhost" is refused with
    // the message below.
    const net::ip::address address = net::ip::make_address(host.toStdString(), error);
    if (error)
        return QStringLiteral("'%1' is not an IP address.").arg(host);
    const net::ip::tcp::endpoint endpoint(address, port);
    _acceptor.open(endpoint.protocol(), error);
    // Each step runs when the ones before it succeeded, so `error` keeps the first failure. The
    // address may be reused so that a restart can bind while connections of the previous run are
    // still in their closing wait; the option has to be set before bind to count.
    if (!error)
        _acceptor.set_option(net::socket_base::reuse_address(true), error);
    if (!error)
        _acceptor.bind(endpoint, error);
    if (!error)
        _acceptor.listen(net::socket_base::max_listen_connections, error);
    if (error) {
        // Closing writes to its own error variable, so that the reason for the failure is still
        // there for the return. The closed acceptor gives the port up, while the pool stays
        // started.
        beast::error_code ignored;
        _acceptor.close(ignored);
        return QString::fromStdString(error.message());
    }
    _accept();
    _cool_down_later();
    return std::nullopt;
}

void ServiceServer::_cool_down_later()
{
    _cooling.expires_after(std::chrono::seconds(10));
    _cooling.async_wait([this](beast::error_code error) {
        // Cancelling the timer ends the chain. Otherwise each run sets up the next one at its end,
        // so two runs never overlap and the ten seconds count from the end of the work.
        if (error)
            return;
        // What the threads' heaps freed meanwhile goes back to the system too.
        if (_hub.cool_down(std::chrono::steady_clock::now()))
            ::malloc_trim(0);
        _cool_down_later();
    });
}

quint16 ServiceServer::port() const
{
    // Gives the port really bound, which matters when listen() was asked for port 0 and the system
    // chose one. Without an open acceptor the answer is 0.
    beast::error_code error;
    const auto endpoint = _acceptor.local_endpoint(error);
    return error ? 0 : endpoint.port();
}

// A connection over a limit is closed at once: accepting it still, rather than
// leaving it queued, keeps the queue free for everyone else.
void ServiceServer::_accept()
{
    _acceptor.async_accept([this](beast::error_code error, net::ip::tcp::socket socket) {
        // Closing the acceptor ends the loop. After another error, which concerns one connection,
        // accepting goes on.
        if (error == net::error::operation_aborted)
            return;
        if (!error) {
            beast::error_code ignored;
            // A client that has already gone leaves no remote address; the error is ignored and
            // the connection is counted under the unspecified address.
            const auto remote = socket.remote_endpoint(ignored);
            ConnectionLimits::Slot slot = _connections.take(remote.address().to_string());
            if (slot) {
                // Answers and live texts go out as soon as they are written.
                socket.set_option(net::ip::tcp::no_delay(true), ignored);
                std::make_shared<HttpConnection>(beast::tcp_stream(std::move(socket)), *this, _options.http,
                                                 std::move(slot))->start();
            } else {
                // A linger time of zero makes the close reset the connection at once, so refused
                // connections do not pile up in the system's closing wait.
                socket.set_option(net::socket_base::linger(true, 0), ignored);
                socket.close(ignored);
            }
        }
        _accept();
    });
}

// Turns a request's path into the service's own path, or nothing when it lies outside the base.
// With a base of "/app", "/app" gives "/", "/app/ann" gives "/ann", and "/apple" gives nothing
// because the prefix has to end at a slash.
std::optional<QString> ServiceServer::_local_path(const QString& path) const
{
    if (_base.isEmpty())
        return path.isEmpty() ? QStringLiteral("/") : path;
    if (path == _base)
        return QStringLiteral("/");
    if (path.startsWith(_base + QLatin1Char('/')))
        return path.mid(_base.size());
    return std::nullopt;
}

QString ServiceServer::printable_target(beast::string_view target)
{
    QString printable;
    printable.reserve(qsizetype(target.size()));
    for (const char c : target) {
        // Plain char may be signed, and a byte of 0x80 or more would then be negative and pass for
        // a control character with the wrong digits printed.
        const auto byte = static_cast<unsigned char>(c);
        // A line feed comes out as the four characters "\x0a", so one request stays on one log
        // line. The backslash is escaped as "\x5c", which keeps a written "\x0a" in the target
        // distinct from a real line feed.
        if (byte < 0x20 || byte >= 0x7F || byte == '\\')
            printable += QStringLiteral("\\x%1").arg(uint(byte), 2, 16, QLatin1Char('0'));
        else
            printable += QLatin1Char(c);
    }
    return printable;
}

void ServiceServer::_log_line(beast::string_view method, beast::string_view target, int status,
                              std::chrono::steady_clock::time_point started)
{
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    // The target is masked first and made printable afterwards. In the other order the masking
    // would look for keys in text that has already been rewritten.
    const std::string loggable = _logged_target(target);
    // One call with all arguments: a chained arg() would read "%1" in an earlier argument.
    _access_log.write(QStringLiteral("%1 %2 %3 %4 %5ms")
            .arg(ServiceDatabase::timestamp(clock()), printable_target(method), printable_target(loggable),
                 QString::number(status), QString::number(ms, 'f', 1)));
}

// Never the query: it carries the live endpoint's token. Never a page key either:
// "/<name>/<key>..." becomes "/<name>/-...", however the request wrote the slashes
// between them (doubled, or escaped as %2F), since the service reads all of those as the
// same page. Everything else stays as received; the service's own paths, part numbers
// and "raw" are kept.
std::string ServiceServer::loggable_target(beast::string_view target) const
{
    std::string path(target.substr(0, target.find('?')));
    // Segments of the path, as [begin, end) in its bytes, empty ones left out.
    std::vector<std::pair<std::size_t, std::size_t>> segments;
    std::size_t begin = 0;
    // Runs one step past the last byte: the end counts as a separator, which closes the last
    // segment without extra code after the loop.
    for (std::size_t at = 0; at <= path.size();) {
        // Gives the separator's length in bytes. In "/ann%2Fkey/2" the slashes count 1 and the
        // escape 3, so the segments are [1, 4), [7, 10) and [11, 12). They are positions in the
        // undecoded path, so the rest can stay as received.
        const std::size_t separator = at == path.size() || path[at] == '/'                             ? 1
                                      : path.compare(at, 3, "%2F") == 0 || path.compare(at, 3, "%2f") == 0 ? 3
                                                                                                           : 0;
        if (separator == 0) {
            ++at;
            continue;
        }
        if (at > begin)
            segments.emplace_back(begin, at);
        at += separator;
        begin = at;
    }
    const auto segment = [&path, &segments](std::size_t index) {
        return path.substr(segments[index].first, segments[index].second - segments[index].first);
    };
    const QStringList base = _base.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const std::size_t name = std::size_t(base.size());
    // A path that does not start with the base's segments holds no page address in the expected
    // place, so it is returned unchanged. _logged_target() still looks through it for runs shaped
    // like a key.
    for (std::size_t i = 0; i < name; ++i) {
        if (i >= segments.size() || segment(i) != base[qsizetype(i)].toStdString())
            return path;
    }
    // A key can stand only after a name, so a path with fewer segments has nothing to mask here.
    // The service's own "api" and "static" paths are kept whole.
    if (segments.size() < name + 2 || segment(name) == "api" || segment(name) == "static")
        return path;
    // Decoded for the comparison, so that "r%61w" is recognized as "raw" as the router would read
    // it. A number is kept only where pages are public, as elsewhere the second segment is the key
    // whatever it looks like.
    const QString key = QString::fromUtf8(QByteArray::fromPercentEncoding(QByteArray::fromStdString(segment(name + 1))));
    if (key == QLatin1String("raw") || (_options.public_pages && part_number(key)))
        return path;
    path.replace(segments[name + 1].first, segments[name + 1].second - segments[name + 1].first, "-");
    return path;
}

// What the log may show of `target`: as received with the page key and anything
// shaped like one masked (see loggable_target), unless the router reads a key there that this still shows (an
// absolute-form target, a backslash, a "." segment): then the page as the router
// reads it, "/<name>/-[/<part>][/raw]".
namespace {

// `path` with every run that reads as a page key or a token (percent-escapes decoded:
// 22 or more of base64url's characters, capitals among them, which user names never
// hold) replaced by "-": forms of a page's address that the router does not serve
// still carry a real key.
std::string without_key_shaped_runs(const std::string& path)
{
    // The percent sign belongs to a run, so that a key with some of its characters escaped stays
    // in one piece and is measured after decoding.
    const auto in_run = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '%';
    };
    std::string out;
    for (std::size_t at = 0; at < path.size();) {
        std::size_t end = at;
        while (end < path.size() && in_run(path[end]))
            ++end;
        if (end == at) {
            // A byte outside a run is copied as it is, and `at` moves on, which keeps the loop
            // from standing still when the run is empty.
            out += path[at++];
            continue;
        }
        const QByteArray decoded = QByteArray::fromPercentEncoding(QByteArray::fromRawData(path.data() + at, qsizetype(end - at)));
        // A page key has 16 bytes, 128 bits, and base64url carries 6 bits a character: 128 / 6 is
        // 21.3, so 22 characters without padding. A user name may be as long, up to 32, but has no
        // capitals and therefore stays readable.
        const bool key_shaped = decoded.size() >= 22 &&
                                std::all_of(decoded.begin(), decoded.end(), [](char c) {
                                    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
                                }) &&
                                std::any_of(decoded.begin(), decoded.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
        out += key_shaped ? std::string("-") : path.substr(at, end - at);
        at = end;
    }
    return out;
}

} // namespace

std::string ServiceServer::_logged_target(beast::string_view target) const
{
    std::string masked = without_key_shaped_runs(loggable_target(target));
    // The target is parsed again as handle() and upgrade() parse it, so the log judges the address
    // by the same reading that decides which page is served.
    const std::optional<QString> local = _local_path(target_url(target).path());
    const std::optional<PageRoute> route =
        local ? _page_route(local->split(QLatin1Char('/'), Qt::SkipEmptyParts)) : std::nullopt;
    // No page, or a public page without a key: the router has found no key that the log would have
    // to hide.
    if (!route || route->key.isEmpty())
        return masked;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QString shown = QString::fromUtf8(QByteArray::fromPercentEncoding(QByteArray::fromStdString(masked)));
    // The masked target is decoded and cut at slashes and backslashes. If none of the pieces is
    // the router's key, the masking worked and the address can be logged in the form it was
    // received.
    if (!shown.split(separators).contains(route->key))
        return masked;
    // Written anew from the route instead of being repaired. The route counts parts from zero, so
    // part index 1 with raw gives "/ann/-/2/raw". The name comes from the request too, hence the
    // second masking on the way out.
    QString canonical = _base + QLatin1Char('/') + route->username + QStringLiteral("/-");
    if (route->numbered)
        canonical += QLatin1Char('/') + QString::number(route->part + 1);
    if (route->raw)
        canonical += QStringLiteral("/raw");
    return without_key_shaped_runs(QUrl::toPercentEncoding(canonical, "/-").toStdString());
}

void ServiceServer::log_refusal(beast::string_view method, beast::string_view target, http::status status)
{
    // There is no exchange and no start time for such a request, so it is logged with the present
    // moment and a duration close to zero.
    _log_line(method, target, int(status), std::chrono::steady_clock::now());
}

template <class T>
void ServiceServer::_database(const ExchangePtr& exchange, std::function<T(ServiceDatabase&)> work, std::function<void(T)> then)
{
    // An earlier step may finish after the time limit has answered. Its follow-up work is dropped
    // here before it takes a place in the queue.
    if (exchange->answered)
        return;
    if (!exchange->timing) {
        exchange->timing = true;
        // The timer runs until the exchange is answered, so it also covers what follows the query,
        // such as waiting for the hub to provide a text.
        exchange->timer.expires_after(_options.database_wait);
        exchange->timer.async_wait([this, exchange](beast::error_code error) {
            // Cancelling the timer also calls this handler, with an error, and must not answer. If
            // the timer fired just before an answer was given, _answer() ignores the second one.
            if (!error)
                _answer(exchange, _unavailable(exchange->kind, _base));
        });
    }
    // A call still queued when its answer was given (it waited too long) is skipped;
    // one already running completes, and its result is dropped.
    const bool taken = _pool.call<std::optional<T>>(
        [work = std::move(work), abandoned = exchange->abandoned](ServiceDatabase& db) -> std::optional<T> {
            // The worker holds the shared flag and not the exchange, whose other fields belong to
            // the loop. An empty result means "skipped" and differs from a DbResult that reports a
            // failure.
            if (*abandoned)
                return std::nullopt;
            return work(db);
        },
        [this, exchange, then = std::move(then)](std::optional<T> result) {
            // Runs on the loop. The test is repeated because the time limit may have answered
            // while the work was running.
            if (!exchange->answered && result)
                then(std::move(*result));
        });
    // The pool refuses work when its queue is full. The client is told at once to come back,
    // instead of waiting out a time limit for work that nobody will do.
    if (!taken)
        _answer(exchange, _unavailable(exchange->kind, _base));
}

void ServiceServer::_answer(const ExchangePtr& exchange, Reply reply)
{
    if (exchange->answered)
        return;
    // Set before anything else, so that whatever the calls below lead to finds the exchange
    // closed.
    exchange->answered = true;
    *exchange->abandoned = true;
    // The waiting handler holds the exchange; cancelling lets both go now instead of at the end of
    // the time limit.
    exchange->timer.cancel();
    const HttpConnection::Request& request = exchange->request;
    _log_line(request.method_string(), request.target(), int(reply.status), exchange->started);
    HttpConnection::Response response = _response(request, std::move(reply));
    // The handler is taken out of the exchange before it is called, so it runs at most once and
    // what it holds does not stay alive as long as the exchange.
    if (exchange->respond)
        std::exchange(exchange->respond, nullptr)(std::move(response));
    else if (exchange->upgraded)
        std::exchange(exchange->upgraded, nullptr)(std::move(response));
}

void ServiceServer::handle(const HttpConnection::Request& request, std::chrono::steady_clock::time_point started,
                           HttpConnection::Respond respond)
{
    // The request is copied here, while upgrade() receives its own and moves it.
    auto exchange = std::make_shared<Exchange>(_context, request, started);
    exchange->respond = std::move(respond);
    const std::optional<QString> path = _local_path(target_url(request.target()).path());
    if (!path) {
        _answer(exchange, _page(HtmlPages::not_found(_base), Status::not_found));
        return;
    }
    _route(exchange, *path);
}

HttpConnection::Response ServiceServer::_response(const HttpConnection::Request& request, Reply reply) const
{
    HttpConnection::Response response{reply.status, request.version()};
    response.set(http::field::content_type, reply.content_type.toStdString());
    response.set("Content-Security-Policy", HtmlPages::CONTENT_SECURITY_POLICY.toStdString());
    response.set("X-Content-Type-Options", "nosniff");
    // A page's address contains its key, so the browser must not pass that address on to the sites
    // a page links to.
    response.set("Referrer-Policy", "no-referrer");
    response.set("X-Frame-Options", "DENY");
    // Answers may carry keys, tokens or a text that changes at any moment, so no cache may keep
    // them.
    response.set(http::field::cache_control, "no-store");
    // Comes after the defaults, and set() replaces a field of the same name: a reply can override
    // a default by naming the header itself.
    for (const auto& [name, value] : reply.headers)
        response.set(name.toStdString(), value.toStdString());
    response.body() = std::move(reply.body);
    return response;
}

void ServiceServer::upgrade(beast::tcp_stream& stream, HttpConnection::Request request, ConnectionLimits::Slot& slot,
                            HttpConnection::Upgraded done)
{
    auto exchange = std::make_shared<Exchange>(_context, std::move(request), std::chrono::steady_clock::now());
    exchange->upgraded = std::move(done);
    exchange->stream = &stream;
    exchange->slot = &slot;
    const QUrl url = target_url(exchange->request.target());
    const std::optional<QString> path = _local_path(url.path());
    // Built once and copied into the callback, so that a malformed address and a wrong key get the
    // same answer.
    const Reply not_found = _page(HtmlPages::not_found(_base), Status::not_found);
    // The root is where publishers connect, with a session token. Other paths are read as the
    // address of a page that wants to follow its user's text.
    if (path == QStringLiteral("/")) {
        // The token is checked before the connection is accepted, so that a client
        // with a bad one never counts itself connected.
        const QString token = QUrlQuery(url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
        const bool receipts = QUrlQuery(url).queryItemValue(QStringLiteral("receipts")) == QLatin1String("1");
        _database<DbResult<ServiceDatabase::User>>(
            exchange, [token, now = clock()](ServiceDatabase& db) { return db.session_user(token, now); },
            [this, exchange, receipts](DbResult<ServiceDatabase::User> user) {
                // Just a token that was not found becomes "log in again". A database that is away
                // gives 503, so that a client does not throw away a valid session.
                if (!user) {
                    _answer(exchange, _failure(user.status(), Kind::Json, _base,
                                               _error(QStringLiteral("Please log in again."), Status::unauthorized)));
                    return;
                }
                _take(exchange, *user, LiveSocket::Role::Publisher, 0, 0, receipts);
            });
        return;
    }
    exchange->kind = Kind::Page;
    const std::optional<PageRoute> route =
        path ? _page_route(path->split(QLatin1Char('/'), Qt::SkipEmptyParts)) : std::nullopt;
    // A raw page is plain text and has no script to follow changes. The trailing slash is tested
    // on the path itself, because the split drops empty segments and would hide it.
    if (!route || route->raw || path->endsWith(QLatin1Char('/'))) {
        _answer(exchange, not_found);
        return;
    }
    // The address is checked now; a new link taken before the page joins the hub
    // keeps it out.
    const std::uint64_t checked_at = _hub.generation();
    // The generation is read before the query is queued. Read afterwards, it could already include
    // a link renewed while the query ran, and a page checked against the old key would pass for a
    // current one.
    _database<DbResult<ServiceDatabase::User>>(
        exchange, _find_page_user(*route),
        [this, exchange, not_found, part = route->part, checked_at](DbResult<ServiceDatabase::User> user) {
            if (!user) {
                _answer(exchange, _failure(user.status(), Kind::Page, _base, not_found));
                return;
            }
            _take(exchange, *user, LiveSocket::Role::Viewer, part, checked_at, false);
        });
}

void ServiceServer::_take(const ExchangePtr& exchange, const ServiceDatabase::User& user, LiveSocket::Role role,
                          std::size_t part, std::uint64_t checked_at, bool receipts)
{
    // Nothing may answer from here on: the stream is about to move, and a time limit that fired
    // later would try to write on a connection that is no longer there.
    exchange->answered = true;
    exchange->timer.cancel();
    _log_line(exchange->request.method_string(), exchange->request.target(), 101, exchange->started);
    // Takes the stream and the connection's slot with it, so the live socket goes on counting
    // against the limits until it ends. The two pointers in the exchange then refer to emptied
    // objects.
    auto socket = std::make_shared<LiveSocket>(std::move(*exchange->stream), role, user, std::move(*exchange->slot),
                                               _options.live, _hub, _budget, part, checked_at);
    socket->accept(std::move(exchange->request), receipts);
    // Called last, since the connection lends its stream and slot only until this call. The empty
    // value tells it that there is no response to send and that the stream has been taken over.
    std::exchange(exchange->upgraded, nullptr)(std::nullopt);
}

ServiceServer::Reply ServiceServer::_page(const QByteArray& html, Status status)
{
    Reply reply{status, "text/html; charset=utf-8", {}, {}};
    reply.body.append(html.toStdString());
    return reply;
}

ServiceServer::Reply ServiceServer::_json(const QJsonObject& object, Status status)
{
    Reply reply{status, "application/json", {}, {}};
    reply.body.append(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
    return reply;
}

ServiceServer::Reply ServiceServer::_error(const QString& message, Status status)
{
    return _json(QJsonObject{{QStringLiteral("error"), message}}, status);
}

// The database being away says nothing about a key or a name: the client is told to
// come back rather than that it is wrong.
ServiceServer::Reply ServiceServer::_unavailable(Kind kind, const QString& base)
{
    // Pages get HTML and the API gets JSON, both with 503. The header added below asks the client
    // to wait 5 seconds before it tries again.
    Reply reply = kind == Kind::Page
                      ? _page(HtmlPages::unavailable(base), Status::service_unavailable)
                      : _error(QStringLiteral("The service cannot reach its database. Please try again in a moment."),
                               Status::service_unavailable);
    reply.headers.append(std::pair<QByteArray, QByteArray>("Retry-After", "5"));
    return reply;
}

ServiceServer::Reply ServiceServer::_failure(DbStatus status, Kind kind, const QString& base, Reply not_found)
{
    // A reply with status ok cannot describe a failure, so it serves as the mark for "no message
    // of its own" and selects the general text in the last overload.
    return _failure(status, kind, base, std::move(not_found), Reply{Status::ok, {}, {}, {}});
}

ServiceServer::Reply ServiceServer::_session_failure(DbStatus status, const QString& base, const QString& failed)
{
    // For calls that need a session: not found gives 401, unavailable gives 503, and anything else
    // gives 500 with the caller's own message. Callers must therefore report a missing row other
    // than the session as Failed.
    return _failure(status, Kind::Json, base, _error(QStringLiteral("Please log in again."), Status::unauthorized),
                    _error(failed, Status::internal_server_error));
}

ServiceServer::Reply ServiceServer::_failure(DbStatus status, Kind kind, const QString& base, Reply not_found, Reply failed)
{
    // There is no default branch, so that a compiler can warn when a status is added. The three
    // that break out end as an internal error; Taken has a meaning of its own just in _signup(),
    // which handles it before coming here.
    switch (status) {
    case DbStatus::NotFound:
        return not_found;
    case DbStatus::Unavailable:
        return _unavailable(kind, base);
    case DbStatus::Ok:
    case DbStatus::Taken:
    case DbStatus::Failed:
        break;
    }
    if (failed.status != Status::ok)
        return failed;
    if (kind == Kind::Page)
        return _page(HtmlPages::unavailable(base), Status::internal_server_error);
    return _error(QStringLiteral("The service could not do this. Please try again later."), Status::internal_server_error);
}

void ServiceServer::_route(const ExchangePtr& exchange, const QString& path)
{
    const http::verb method = exchange->request.method();
    // HEAD is routed like GET and gets the same reply.
    const bool get = method == http::verb::get || method == http::verb::head;
    const bool post = method == http::verb::post;
    // These helpers hold the exchange by reference, which is enough because they are called before
    // this method returns. Work that runs later captures the pointer by value.
    const auto only = [this, &exchange](const char* allowed) {
        Reply reply = _error(QStringLiteral("Method not allowed."), Status::method_not_allowed);
        reply.headers.append(std::pair<QByteArray, QByteArray>("Allow", allowed));
        _answer(exchange, std::move(reply));
    };
    const auto answer = [this, &exchange](Reply reply) { _answer(exchange, std::move(reply)); };
    const auto asset = [](const QByteArray& type, const QByteArray& content) {
        Reply reply{Status::ok, type, {}, {}};
        reply.body.append(content.toStdString());
        return reply;
    };

    // The slash is part of the prefix, so "/apix" is not taken for the API and goes on to the
    // pages. API answers are JSON, unknown paths included.
    if (path.startsWith(QLatin1String("/api/")) || path == QLatin1String("/api")) {
        if (path == QLatin1String("/api/auth/login-with-key"))
            return post ? _login(exchange) : only("POST");
        if (path == QLatin1String("/api/updates"))
            return get ? answer(_updates()) : only("GET");
        if (path == QLatin1String("/api/bugs"))
            return post ? _bugs(exchange) : only("POST");
        if (path == QLatin1String("/api/live/new-link"))
            return post ? _new_link(exchange) : only("POST");
        return answer(_error(QStringLiteral("Not found."), Status::not_found));
    }
    // From here on a database failure is answered with an HTML page. Up to this point the exchange
    // keeps its default, JSON.
    exchange->kind = Kind::Page;
    if (path == QLatin1String("/"))
        return get ? answer(_page(HtmlPages::home(_base))) : only("GET");
    if (path == QLatin1String("/signup"))
        return get ? answer(_page(HtmlPages::signup_form(_base))) : post ? _signup(exchange) : only("GET, POST");
    // Everything below is for reading only. A POST to an unknown path is therefore answered with
    // 405 and not with 404.
    if (!get)
        return only("GET");
    if (path == QLatin1String("/account"))
        return answer(_page(HtmlPages::account(_base, _options.public_url)));
    if (path == QLatin1String("/download"))
        return answer(_page(HtmlPages::download(_base, _options.latest_version, _options.release_notes)));
    if (path == QLatin1String("/static/live.js"))
        return answer(asset("text/javascript; charset=utf-8", HtmlPages::LIVE_SCRIPT));
    if (path == QLatin1String("/static/account.js"))
        return answer(asset("text/javascript; charset=utf-8", HtmlPages::ACCOUNT_SCRIPT));
    if (path == QLatin1String("/static/style.css"))
        return answer(asset("text/css; charset=utf-8", HtmlPages::STYLE_SHEET));
    // The fixed paths above win over user pages, which is why their names cannot be user names.
    // "/ann/key/" is not a page: the split would drop the empty end and serve the page at a second
    // address, so the slash is tested first.
    const std::optional<PageRoute> route = path.endsWith(QLatin1Char('/'))
                                               ? std::nullopt
                                               : _page_route(path.split(QLatin1Char('/'), Qt::SkipEmptyParts));
    if (!route)
        return answer(_page(HtmlPages::not_found(_base), Status::not_found));
    _user_page(exchange, *route);
}

void ServiceServer::_login(const ExchangePtr& exchange)
{
    const std::optional<QJsonObject> body = json_object(exchange->request.body());
    // A key given as a number or left out is a malformed request, 400, and is told apart from a
    // well-formed key that is unknown, 401. No database work is spent on it.
    if (!body || !body->value(QStringLiteral("key")).isString()) {
        _answer(exchange, _error(QStringLiteral("Send a JSON object with a text 'key'."), Status::bad_request));
        return;
    }
    using Session = DbResult<std::pair<QString, ServiceDatabase::User>>;
    // The key and the time are copied into the work, which runs on another thread. The time is
    // that of the request, so waiting in the queue does not shift when the session begins.
    _database<Session>(
        exchange,
        [key = body->value(QStringLiteral("key")).toString(), now = clock()](ServiceDatabase& db) {
            return db.login_with_key(key, now);
        },
        [this, exchange](Session session) {
            if (!session) {
                _answer(exchange, _failure(session.status(), Kind::Json, _base,
                                           _error(QStringLiteral("This key is not valid."), Status::unauthorized)));
                return;
            }
            const auto& [token, user] = *session;
            _answer(exchange,
                    _json(QJsonObject{{QStringLiteral("token"), token},
                                      {QStringLiteral("user"), QJsonObject{{QStringLiteral("username"), user.username},
                                                                           {QStringLiteral("created_at"), user.created_at},
                                                                           {QStringLiteral("live_url"), _live_url(user)}}}}));
        });
}

QString ServiceServer::_live_url(const ServiceDatabase::User& user) const
{
    // `public_url` has lost its trailing slashes in set_public_url(), so exactly one slash stands
    // before the name. The link is all a reader needs to see the page.
    return _options.public_url + QLatin1Char('/') + user.username + QLatin1Char('/') + user.page_key;
}

// The old key stops working at once: pages open on it are closed, pages whose address
// was checked before but that join only now are kept out, and they find nothing when
// they connect again.
void ServiceServer::_new_link(const ExchangePtr& exchange)
{
    using Renewed = DbResult<ServiceDatabase::User>;
    // The session check and the new key are one piece of work on one worker, so the exchange
    // passes through the queue once.
    _database<Renewed>(
        exchange,
        [token = bearer_token(exchange->request), now = clock()](ServiceDatabase& db) -> Renewed {
            DbResult<ServiceDatabase::User> user = db.session_user(token, now);
            if (!user)
                return user;
            const DbResult<QString> key = db.new_page_key(user->id);
            // The session was found just before, so a missing account here is not the client's
            // doing. It is reported as Failed to get a 500, since NotFound would tell the user to
            // log in again.
            if (!key)
                return Renewed::fail(key.status() == DbStatus::NotFound ? DbStatus::Failed : key.status(), key.error());
            // `user` was read before the change and still holds the old key, while the answer's
            // link is made from this field.
            user->page_key = *key;
            return user;
        },
        [this, exchange](Renewed user) {
            if (!user) {
                _answer(exchange, _session_failure(user.status(), _base, QStringLiteral("A new link could not be made. Please try again later.")));
                return;
            }
            // Done after the new key is stored. If the pages were closed earlier, one could
            // connect again with the old key before it was replaced and would stay open.
            _hub.close_pages(user->id);
            if (_db.is_postgres()) {
                // Uses the pool directly, not _database(), because the answer does not depend on
                // it: the other instances are told in the background, and a failure there does not
                // undo the new link.
                _pool.call<DbStatus>([id = user->id, instance = _instance](ServiceDatabase& db) {
                    return db.announce_closed_pages(id, instance);
                }, [](DbStatus) {});
            }
            _answer(exchange, _json(QJsonObject{{QStringLiteral("live_url"), _live_url(*user)}}));
        });
}

ServiceServer::Reply ServiceServer::_updates() const
{
    QJsonObject answer{{QStringLiteral("version"), _options.latest_version}};
    // The field is left out when there are no notes, so a client finds either a real text or no
    // "notes" at all.
    if (!_options.release_notes.isEmpty())
        answer.insert(QStringLiteral("notes"), _options.release_notes);
    return _json(answer);
}

void ServiceServer::_bugs(const ExchangePtr& exchange)
{
    const std::optional<QJsonObject> body = json_object(exchange->request.body());
    // A body that is not a JSON object is not refused here but leads to empty texts, as missing
    // fields do. The refusal then comes from the work below, after the session was checked.
    const QString title = body ? body->value(QStringLiteral("title")).toString().trimmed() : QString();
    const QString description = body ? body->value(QStringLiteral("description")).toString().trimmed() : QString();
    // The session is checked first, as a report without one is not looked at.
    _database<DbResult<bool>>(
        exchange,
        [token = bearer_token(exchange->request), now = clock(), title, description](ServiceDatabase& db) -> DbResult<bool> {
            const DbResult<ServiceDatabase::User> user = db.session_user(token, now);
            if (!user)
                return DbResult<bool>::fail(user.status(), user.error());
            // Three outcomes share one type: a failure status, false for a report that lacks its
            // title or description, and true for a stored one. They become an error, 400 and 201.
            if (title.isEmpty() || description.isEmpty())
                return false;
            DbResult<bool> added = db.add_bug_report(user->id, title, description, now);
            // The session was valid a moment ago, so NotFound at this point is a failure of the
            // storing and must not be shown as an expired session.
            if (!added && added.status() == DbStatus::NotFound)
                return DbResult<bool>::fail(DbStatus::Failed, added.error());
            return added;
        },
        [this, exchange](DbResult<bool> added) {
            if (!added) {
                _answer(exchange, _session_failure(added.status(), _base, QStringLiteral("The report could not be stored. Please try again later.")));
            } else if (!*added) {
                _answer(exchange, _error(QStringLiteral("A report needs a title and a description."), Status::bad_request));
            } else {
                _answer(exchange, _json(QJsonObject{{QStringLiteral("message"), QStringLiteral("Report received. Thank you!")}},
                                        Status::created));
            }
        });
}

void ServiceServer::_signup(const ExchangePtr& exchange)
{
    QString form = QString::fromStdString(exchange->request.body());
    // Has to come before the decoding: "a+b%2Bc" becomes "a b%2Bc" and then "a b+c". The other way
    // round, the escaped plus would be turned into a space too.
    form.replace(QLatin1Char('+'), QLatin1Char(' ')); // form encoding writes spaces as "+"
    const QString username = QUrlQuery(form).queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded).trimmed();
    // The name is judged here; what the database says goes no further than its status.
    if (!ServiceDatabase::is_valid_username(username)) {
        // The check and its message are static, so a name that breaks the rules is answered
        // without using a worker. The form comes back with the name filled in.
        QString message;
        ServiceDatabase::add_user_refusal(username, &message);
        _answer(exchange, _page(HtmlPages::signup_form(_base, username, message), Status::bad_request));
        return;
    }
    _database<DbResult<QString>>(
        exchange, [username](ServiceDatabase& db) { return db.add_user(username); },
        [this, exchange, username](DbResult<QString> key) {
            // Whether a name is taken is known only from the insert's own result. Asking
            // beforehand would leave a gap in which another request could take it.
            if (!key && key.status() == DbStatus::Taken) {
                _answer(exchange, _page(HtmlPages::signup_form(_base, username,
                                                               QStringLiteral("The user name '%1' is taken.").arg(username)),
                                        Status::bad_request));
                return;
            }
            if (!key) {
                // Failures other than Taken are all shown as temporary. The form keeps the name,
                // so the visitor can send it again.
                Reply reply = _page(HtmlPages::signup_form(_base, username,
                                                           QStringLiteral("The service cannot reach its database. "
                                                                          "Please try again in a moment.")),
                                    Status::service_unavailable);
                reply.headers.append(std::pair<QByteArray, QByteArray>("Retry-After", "5"));
                _answer(exchange, std::move(reply));
                return;
            }
            // The database keeps a hash of the key, so this answer is the one chance to hand the
            // key out; it is sent as a file to be saved. The name needs no quoting in the header,
            // since it passed the check and holds just letters, digits, "-" and "_".
            Reply reply{Status::ok, "application/json", {}, {}};
            reply.body.append(QJsonDocument(QJsonObject{{QStringLiteral("key"), *key}}).toJson(QJsonDocument::Indented).toStdString());
            reply.headers.append(std::pair<QByteArray, QByteArray>(
                "Content-Disposition", QByteArray("attachment; filename=\"vantor-key-") + username.toUtf8() + ".json\""));
            _answer(exchange, std::move(reply));
        });
}

// A page is "<name>/<key>", or "<name>" alone where pages are public, then a part's
// number, then "raw", each optional. Anything else, a wrong key included, is not
// found, exactly as an unknown name is.
std::optional<ServiceServer::PageRoute> ServiceServer::_page_route(const QStringList& path) const
{
    // Read from the end, taking off what is optional. "ann/key/2/raw" loses "raw", then "2", and
    // leaves the name and the key. Each step relies on the one before having shortened the list.
    QStringList parts = path;
    PageRoute route;
    // A lone "raw" is not taken off, since something has to be left to name the page.
    if (parts.size() > 1 && parts.last() == QLatin1String("raw")) {
        route.raw = true;
        parts.removeLast();
    }
    // With three segments the last has to be a part's number. With two it is one only where pages
    // are public and it reads as a number; otherwise the second segment is the key, even when it
    // is "2".
    if (parts.size() == 3 || (parts.size() == 2 && _options.public_pages && part_number(parts[1]))) {
        const std::optional<std::size_t> number = part_number(parts.last());
        if (!number || *number == 0)
            return std::nullopt;
        // Addresses count parts from 1, the layout from 0. `numbered` records that a number was
        // given, because part 0 is also the default.
        route.part = *number - 1;
        route.numbered = true;
        parts.removeLast();
    }
    // What is left must be a name with a key, or a name alone where pages are public. An empty key
    // in the route therefore means a public page, and _find_page_user() relies on that when it
    // looks a user up by name alone.
    if (parts.size() == 2) {
        route.username = parts[0];
        route.key = parts[1];
    } else if (parts.size() == 1 && _options.public_pages) {
        route.username = parts[0];
    } else {
        return std::nullopt;
    }
    return route;
}

std::function<DbResult<ServiceDatabase::User>(ServiceDatabase&)> ServiceServer::_find_page_user(const PageRoute& route) const
{
    // Everything is captured by value, as the work runs on a worker after the caller's route is
    // gone. `checked` is an optional hook that runs there between the lookup and its result.
    return [username = route.username, key = route.key, checked = _options.page_checked](ServiceDatabase& db) {
        DbResult<ServiceDatabase::User> user = key.isEmpty() ? db.user_by_name(username) : db.user_by_page(username, key);
        if (checked)
            checked();
        return user;
    };
}

void ServiceServer::_user_page(const ExchangePtr& exchange, const PageRoute& asked)
{
    exchange->kind = Kind::Page;
    PageRoute route = asked;
    // The identifier ties a part's address to the text it was made for. Without it the part is
    // taken from whatever is shared now.
    route.text_id = QUrlQuery(target_url(exchange->request.target())).queryItemValue(QStringLiteral("text"));
    _database<DbResult<ServiceDatabase::User>>(
        exchange, _find_page_user(route), [this, exchange, route](DbResult<ServiceDatabase::User> user) {
            if (!user) {
                _answer(exchange, _failure(user.status(), Kind::Page, _base,
                                           _page(HtmlPages::not_found(_base), Status::not_found)));
                return;
            }
            // The hub may answer later, so the user is copied into the callback and `answered` is
            // tested again when it comes.
            _hub.current(user->id, [this, exchange, route, found = *user](std::optional<LiveText> live, DbStatus status) {
                if (exchange->answered)
                    return;
                // No text together with NotFound or Ok means that nothing has been shared yet,
                // which is an ordinary page. The other statuses are failures and must not look
                // like an empty page.
                if (!live && status != DbStatus::NotFound && status != DbStatus::Ok) {
                    _answer(exchange, _failure(status, Kind::Page, _base, _page(HtmlPages::not_found(_base), Status::not_found)));
                    return;
                }
                if (!live) {
                    _serve_page(exchange, route, found, std::nullopt, nullptr);
                    return;
                }
                // A part asked of a text that is no longer the shared one: never a part
                // of another text, which would not fit with the parts read before.
                if (route.numbered && !route.text_id.isEmpty() &&
                    route.text_id != QString::fromStdString(LocalLiveHub::id_of(*live))) {
                    // If the address asks for part 3 of a text that has been replaced, the answer
                    // is 409 with the address of part 1 of the present text. That address leaves
                    // the identifier out, so it works for any text, and keeps "raw" when the
                    // reader asked for it.
                    const QString page_path = route.key.isEmpty() ? found.username : found.username + QLatin1Char('/') + route.key;
                    const QString first = _options.public_url + QLatin1Char('/') + page_path + QStringLiteral("/1") +
                                          (route.raw ? QStringLiteral("/raw") : QString());
                    Reply reply = route.raw ? Reply{Status::conflict, "text/plain; charset=utf-8", {}, {}}
                                            : _page(HtmlPages::part_of_another_text(_base, first), Status::conflict);
                    if (route.raw)
                        reply.body.append(HtmlPages::part_of_another_text_plain(first));
                    _answer(exchange, std::move(reply));
                    return;
                }
                // Reported after the conflict check, so a reader who was sent back to part 1 does
                // not count as having read the new text.
                _hub.read(found.id, *live);
                if (route.raw && !route.numbered) { // the whole text needs no parts
                    _serve_page(exchange, route, found, live, nullptr);
                    return;
                }
                // The layout may have to be computed on another thread, so the exchange can be
                // answered by the time limit meanwhile. HTML pages come this way even without a
                // number, because they show the first part of a long text.
                _hub.layout(*live, [this, exchange, route, found, live](std::shared_ptr<const PageLayout> layout) {
                    if (!exchange->answered)
                        _serve_page(exchange, route, found, live, std::move(layout));
                });
            });
        });
}

// Every answer is slices of the stored text and of its escaped parts, which readers
// share: serving one costs writing it out.
void ServiceServer::_serve_page(const ExchangePtr& exchange, const PageRoute& route, const ServiceDatabase::User& user,
                                std::optional<LiveText> live, std::shared_ptr<const PageLayout> layout)
{
    const QString page_path = route.key.isEmpty() ? user.username : user.username + QLatin1Char('/') + route.key;
    HtmlPages::PartPlace place{layout.get(), route.part, _options.public_url + QLatin1Char('/') + page_path,
                               live ? QString::fromStdString(live->id) : QString()};
    // A text that fits in one part is served whole, without the notes around a part. Asking for
    // its second part still counts as "in parts", so that the next line finds it missing: index 1
    // is not below a count of 1.
    const bool in_parts = layout && (layout->count() > 1 || route.part > 0);
    const bool present = !in_parts || route.part < layout->count();
    // Without a shared text the first part is an empty page with 200, so that a reader can wait
    // there for one, while a higher number gives 404.
    const Status status = (present && (live || route.part == 0)) ? Status::ok : Status::not_found;
    if (route.raw) {
        Reply reply{status, "text/plain; charset=utf-8", {}, {}};
        // With nothing to show the body stays empty, and the status set above tells the reader
        // whether the address was right.
        if (!live || (!in_parts && route.numbered && route.part > 0)) {
            _answer(exchange, std::move(reply));
            return;
        }
        if (!in_parts) {
            // The whole text, without a copy. The shared pointer goes along with the view, so the
            // bytes outlive a text that is replaced while a slow reader is still receiving this
            // one.
            reply.body.append(live->text, live->text->view());
        } else if (present) {
            // A part is put together in order: the note before it, the header repeated when the
            // part continues a file, its slice of the text from `begin` up to but not including
            // `end`, and the note after it.
            const PageLayout::Part& part = layout->part(route.part);
            reply.body.append(HtmlPages::part_text_before(place));
            if (!part.continued_header.empty())
                reply.body.append(part.continued_header + "\n");
            reply.body.append(live->text, live->text->view().substr(part.begin, part.end - part.begin));
            reply.body.append(HtmlPages::part_text_after(place));
        } else {
            reply.body.append("There is no part " + std::to_string(route.part + 1) + ": the shared code has " +
                              std::to_string(layout->count()) + " parts.\n");
        }
        _answer(exchange, std::move(reply));
        return;
    }
    // The page comes in two halves around the code, so the escaped code can be added as shared
    // bytes instead of being copied into each reader's page.
    const HtmlPages::Frame frame = HtmlPages::live_page(_base, user.username, page_path, live, place);
    Reply reply{status, "text/html; charset=utf-8", {}, {}};
    reply.body.append(frame.before);
    if (live && present && (in_parts || route.part == 0)) {
        // The layout must be there whenever there is a text: _user_page() passes null just for a
        // missing text and for a whole raw text, and neither comes this far.
        const std::shared_ptr<const std::string> code = _escaped_part(*live, *layout, in_parts ? route.part : 0);
        reply.body.append(code, *code);
    }
    reply.body.append(frame.after);
    _answer(exchange, std::move(reply));
}

// Kept while their text lives, the newest few: a page read by many is escaped once.
std::shared_ptr<const std::string> ServiceServer::_escaped_part(const LiveText& live, const PageLayout& layout,
                                                               std::size_t index)
{
    constexpr std::size_t KEPT = 32;
    // One walk does two jobs: it drops entries whose text is gone and looks for the one wanted.
    // The weak pointer lets the cache remember a text without keeping its memory in use.
    for (auto at = _escaped.begin(); at != _escaped.end();) {
        const TextBytes text = at->text.lock();
        if (!text) {
            at = _escaped.erase(at);
            continue;
        }
        // Compares the pointers and not the bytes, which is quick and enough here, as readers of
        // one text share it. A find moves to the front, so the entry dropped at the end is the one
        // unused for longest.
        if (text == live.text && at->index == index) {
            _escaped.splice(_escaped.begin(), _escaped, at);
            return _escaped.front().html;
        }
        ++at;
    }
    std::string visible;
    // Only a part of a longer text is copied together, with its repeated header. A text in one
    // part leaves `visible` empty, and the line below escapes it straight from the stored bytes.
    if (layout.count() > 1 || index > 0) {
        const PageLayout::Part& part = layout.part(index);
        if (!part.continued_header.empty())
            visible = part.continued_header + "\n";
        visible.append(live.text->view().substr(part.begin, part.end - part.begin));
    }
    auto html = std::make_shared<const std::string>(
        HtmlPages::escaped_code(visible.empty() && layout.count() <= 1 ? live.text->view() : std::string_view(visible)));
    _escaped.push_front({live.text, index, html});
    // One entry is added at a time, so removing one is enough to stay at 32. A reader still being
    // served from the removed entry holds its own pointer to the HTML.
    if (_escaped.size() > KEPT)
        _escaped.pop_back();
    return html;
}
