#include "server/service_server.h"

#include "server/html_pages.h"

#include <boost/asio/ip/address.hpp>

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>

#include <cstdio>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {

QString bearer_token(const HttpConnection::Request& request)
{
    const beast::string_view header = request[http::field::authorization];
    if (!header.starts_with("Bearer "))
        return QString();
    return QString::fromUtf8(header.data() + 7, qsizetype(header.size() - 7)).trimmed();
}

std::optional<QJsonObject> json_object(const std::string& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Eight random bytes in hex.
std::string new_instance_name()
{
    return QByteArray::number(QRandomGenerator::system()->generate64(), 16).toStdString();
}

QUrl target_url(beast::string_view target)
{
    return QUrl::fromEncoded(QByteArray(target.data(), qsizetype(target.size())));
}

} // namespace

ServiceServer::ServiceServer(ServiceDatabase& db, Options options)
    : _db(db), _options(std::move(options)), _budget(_context, _options.text_budget_bytes, _options.live.publisher_message_bytes),
      _instance(new_instance_name()),
      _store(db, db.is_postgres() ? std::chrono::milliseconds(0) : _options.store_delay, &_budget, _instance),
      _hub(_store, [this] { return clock(); }, db.is_postgres()),
      _connections(_options.max_connections, _options.max_connections_per_address)
{
    // The store writes on its own thread; what it wrote lets the hub free memory, and
    // on a shared database is what the pages get.
    _store.on_stored = [this](qint64 user_id, const LiveText& text) {
        net::post(_context, [this, user_id, text] { _hub.stored(user_id, text); });
    };
    if (db.is_postgres()) {
        _listener = std::make_unique<PgLiveListener>(db.address().toStdString(), _instance);
        _listener->on_text = [this](qint64 user_id, LiveText text) {
            net::post(_context, [this, user_id, text = std::move(text)]() mutable { _hub.arrived(user_id, std::move(text)); });
        };
        _listener->on_close_pages = [this](qint64 user_id) {
            net::post(_context, [this, user_id] { _hub.close_pages(user_id); });
        };
        _hub.on_watch = [this](qint64 user_id, bool watched) {
            watched ? _listener->watch(user_id) : _listener->unwatch(user_id);
        };
        // A reader at one instance, the publisher at another: receipts travel too.
        _listener->on_read = [this](qint64 user_id, std::string id, std::string at) {
            net::post(_context, [this, user_id, id = std::move(id), at = std::move(at)] { _hub.receipt(user_id, id, at); });
        };
        _hub.on_read = [this](qint64 user_id, const std::string& id, const std::string& at) {
            _db.announce_read(user_id, id, at, _instance);
        };
        _listener->start();
    }
    set_public_url(_options.public_url);
    log = [](const QString& line) {
        std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
        std::fflush(stdout);
    };
}

// The network loop has ended: nothing may be posted to it any more, and the sockets
// the budget keeps waiting go while the loop's services that they need are still there.
ServiceServer::~ServiceServer()
{
    if (_listener)
        _listener->stop();
    _store.stop();
    _budget.close();
}

void ServiceServer::set_public_url(const QString& public_url)
{
    _options.public_url = public_url;
    QString base = QUrl(public_url).path();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    _base = base;
}

std::optional<QString> ServiceServer::listen(const QString& host, quint16 port)
{
    beast::error_code error;
    const net::ip::address address = net::ip::make_address(host.toStdString(), error);
    if (error)
        return QStringLiteral("'%1' is not an IP address.").arg(host);
    const net::ip::tcp::endpoint endpoint(address, port);
    _acceptor.open(endpoint.protocol(), error);
    if (!error)
        _acceptor.set_option(net::socket_base::reuse_address(true), error);
    if (!error)
        _acceptor.bind(endpoint, error);
    if (!error)
        _acceptor.listen(net::socket_base::max_listen_connections, error);
    if (error) {
        beast::error_code ignored;
        _acceptor.close(ignored);
        return QString::fromStdString(error.message());
    }
    _accept();
    return std::nullopt;
}

quint16 ServiceServer::port() const
{
    beast::error_code error;
    const auto endpoint = _acceptor.local_endpoint(error);
    return error ? 0 : endpoint.port();
}

// A connection over a limit is closed at once: accepting it still, rather than
// leaving it queued, keeps the queue free for everyone else.
void ServiceServer::_accept()
{
    _acceptor.async_accept([this](beast::error_code error, net::ip::tcp::socket socket) {
        if (error == net::error::operation_aborted)
            return;
        if (!error) {
            beast::error_code ignored;
            const auto remote = socket.remote_endpoint(ignored);
            ConnectionLimits::Slot slot = _connections.take(remote.address().to_string());
            if (slot) {
                // Answers and live texts go out as soon as they are written.
                socket.set_option(net::ip::tcp::no_delay(true), ignored);
                std::make_shared<HttpConnection>(beast::tcp_stream(std::move(socket)), *this, _options.http,
                                                 std::move(slot))->start();
            } else {
                socket.set_option(net::socket_base::linger(true, 0), ignored);
                socket.close(ignored);
            }
        }
        _accept();
    });
}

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
        const auto byte = static_cast<unsigned char>(c);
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
    // Never the query: it carries the live endpoint's token; nor a page key.
    target = target.substr(0, target.find('?'));
    const std::string loggable = _without_page_key(target);
    target = loggable;
    // One call with all arguments: a chained arg() would read "%1" in an earlier argument.
    log(QStringLiteral("%1 %2 %3 %4 %5ms")
            .arg(ServiceDatabase::timestamp(clock()), printable_target(method), printable_target(target),
                 QString::number(status), QString::number(ms, 'f', 1)));
}

// "/<name>/<key>..." becomes "/<name>/-...": the key is what lets a reader in, and
// whoever reads the log must not gain that. The service's own paths are kept whole.
std::string ServiceServer::_without_page_key(boost::beast::string_view target) const
{
    std::string path(target);
    std::size_t local = 0;
    if (!_base.isEmpty()) {
        const std::string base = _base.toStdString();
        if (path.compare(0, base.size(), base) != 0)
            return path;
        local = base.size();
    }
    const std::size_t name = path.find_first_not_of('/', local);
    if (name == std::string::npos || path.compare(name, 4, "api/") == 0 || path.compare(name, 7, "static/") == 0)
        return path;
    const std::size_t key = path.find('/', name);
    if (key == std::string::npos || key + 1 >= path.size())
        return path;
    const std::size_t key_end = std::min(path.find('/', key + 1), path.size());
    path.replace(key + 1, key_end - key - 1, "-");
    return path;
}

void ServiceServer::log_refusal(beast::string_view method, beast::string_view target, http::status status)
{
    _log_line(method, target, int(status), std::chrono::steady_clock::now());
}

HttpConnection::Response ServiceServer::handle(const HttpConnection::Request& request,
                                               std::chrono::steady_clock::time_point started)
{
    const std::optional<QString> path = _local_path(target_url(request.target()).path());
    const Reply reply = path ? _route(request, *path) : _page(HtmlPages::not_found(_base), Status::not_found);
    _log_line(request.method_string(), request.target(), int(reply.status), started);
    return _response(request, reply);
}

HttpConnection::Response ServiceServer::_response(const HttpConnection::Request& request, const Reply& reply) const
{
    HttpConnection::Response response{reply.status, request.version()};
    response.set(http::field::content_type, reply.content_type.toStdString());
    response.set("Content-Security-Policy", HtmlPages::CONTENT_SECURITY_POLICY.toStdString());
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    response.set("X-Frame-Options", "DENY");
    response.set(http::field::cache_control, "no-store");
    for (const auto& [name, value] : reply.headers)
        response.set(name.toStdString(), value.toStdString());
    if (request.method() != http::verb::head)
        response.body() = reply.body.toStdString();
    else
        response.content_length(std::uint64_t(reply.body.size()));
    return response;
}

std::optional<HttpConnection::Response> ServiceServer::upgrade(beast::tcp_stream& stream, HttpConnection::Request request,
                                                               ConnectionLimits::Slot& slot)
{
    const auto started = std::chrono::steady_clock::now();
    const QUrl url = target_url(request.target());
    const std::optional<QString> path = _local_path(url.path());
    std::optional<ServiceDatabase::User> user;
    LiveSocket::Role role = LiveSocket::Role::Viewer;
    Reply refusal = _page(HtmlPages::not_found(_base), Status::not_found);
    if (path == QStringLiteral("/")) {
        // The token is checked before the connection is accepted, so that a client
        // with a bad one never counts itself connected.
        role = LiveSocket::Role::Publisher;
        user = _db.session_user(QUrlQuery(url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded), clock());
        if (!user)
            refusal = _unless_unavailable(_error(QStringLiteral("Please log in again."), Status::unauthorized));
    } else if (path) {
        user = _page_user(path->split(QLatin1Char('/'), Qt::SkipEmptyParts));
        if (!user)
            refusal = _unless_unavailable(refusal);
    }
    if (!user) {
        _log_line(request.method_string(), request.target(), int(refusal.status), started);
        return _response(request, refusal);
    }
    _log_line(request.method_string(), request.target(), 101, started);
    const bool receipts = QUrlQuery(url).queryItemValue(QStringLiteral("receipts")) == QLatin1String("1");
    auto socket =
        std::make_shared<LiveSocket>(std::move(stream), role, *user, std::move(slot), _options.live, _hub, _budget);
    socket->accept(std::move(request), receipts);
    return std::nullopt;
}

ServiceServer::Reply ServiceServer::_page(const QByteArray& html, Status status) const
{
    return {status, "text/html; charset=utf-8", html, {}};
}

ServiceServer::Reply ServiceServer::_json(const QJsonObject& object, Status status)
{
    return {status, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact), {}};
}

ServiceServer::Reply ServiceServer::_error(const QString& message, Status status)
{
    return _json(QJsonObject{{QStringLiteral("error"), message}}, status);
}

// A failed look-up while the database is away says nothing about the key or the name:
// the client is told to come back rather than that it is wrong.
ServiceServer::Reply ServiceServer::_unless_unavailable(Reply otherwise)
{
    if (!_db.unreachable())
        return otherwise;
    Reply reply = _error(QStringLiteral("The service cannot reach its database. Please try again in a moment."),
                         Status::service_unavailable);
    reply.headers.append(std::pair<QByteArray, QByteArray>("Retry-After", "5"));
    return reply;
}

ServiceServer::Reply ServiceServer::_route(const HttpConnection::Request& request, const QString& path)
{
    const http::verb method = request.method();
    const bool get = method == http::verb::get || method == http::verb::head;
    const bool post = method == http::verb::post;
    const auto only = [](const char* allowed) {
        Reply reply = _error(QStringLiteral("Method not allowed."), Status::method_not_allowed);
        reply.headers.append(std::pair<QByteArray, QByteArray>("Allow", allowed));
        return reply;
    };

    if (path.startsWith(QLatin1String("/api/")) || path == QLatin1String("/api")) {
        if (path == QLatin1String("/api/auth/login-with-key"))
            return post ? _login(request) : only("POST");
        if (path == QLatin1String("/api/updates"))
            return get ? _updates() : only("GET");
        if (path == QLatin1String("/api/bugs"))
            return post ? _bugs(request) : only("POST");
        if (path == QLatin1String("/api/live/new-link"))
            return post ? _new_link(request) : only("POST");
        return _error(QStringLiteral("Not found."), Status::not_found);
    }
    if (path == QLatin1String("/"))
        return get ? _page(HtmlPages::home(_base)) : only("GET");
    if (path == QLatin1String("/signup"))
        return get ? _page(HtmlPages::signup_form(_base)) : post ? _signup(request) : only("GET, POST");
    if (!get)
        return only("GET");
    if (path == QLatin1String("/account"))
        return _page(HtmlPages::account(_base, _options.public_url));
    if (path == QLatin1String("/download"))
        return _page(HtmlPages::download(_base, _options.latest_version, _options.release_notes));
    if (path == QLatin1String("/static/live.js"))
        return {Status::ok, "text/javascript; charset=utf-8", HtmlPages::LIVE_SCRIPT, {}};
    if (path == QLatin1String("/static/account.js"))
        return {Status::ok, "text/javascript; charset=utf-8", HtmlPages::ACCOUNT_SCRIPT, {}};
    if (path == QLatin1String("/static/style.css"))
        return {Status::ok, "text/css; charset=utf-8", HtmlPages::STYLE_SHEET, {}};
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (path.endsWith(QLatin1Char('/')))
        return _page(HtmlPages::not_found(_base), Status::not_found);
    const bool raw = parts.size() > 1 && parts.last() == QLatin1String("raw");
    if (raw)
        parts.removeLast();
    return _user_page(parts, raw);
}

ServiceServer::Reply ServiceServer::_login(const HttpConnection::Request& request)
{
    const std::optional<QJsonObject> body = json_object(request.body());
    if (!body || !body->value(QStringLiteral("key")).isString())
        return _error(QStringLiteral("Send a JSON object with a text 'key'."), Status::bad_request);
    const auto session = _db.login_with_key(body->value(QStringLiteral("key")).toString(), clock());
    if (!session)
        return _unless_unavailable(_error(QStringLiteral("This key is not valid."), Status::unauthorized));
    const auto& [token, user] = *session;
    return _json(QJsonObject{{QStringLiteral("token"), token},
                             {QStringLiteral("user"), QJsonObject{{QStringLiteral("username"), user.username},
                                                                  {QStringLiteral("created_at"), user.created_at},
                                                                  {QStringLiteral("live_url"), _live_url(user)}}}});
}

QString ServiceServer::_live_url(const ServiceDatabase::User& user) const
{
    return _options.public_url + QLatin1Char('/') + user.username + QLatin1Char('/') + user.page_key;
}

// The old key stops working at once: pages open on it are closed, and they find
// nothing when they connect again.
ServiceServer::Reply ServiceServer::_new_link(const HttpConnection::Request& request)
{
    std::optional<ServiceDatabase::User> user = _db.session_user(bearer_token(request), clock());
    if (!user)
        return _unless_unavailable(_error(QStringLiteral("Please log in again."), Status::unauthorized));
    const std::optional<QString> key = _db.new_page_key(user->id);
    if (!key)
        return _unless_unavailable(_error(QStringLiteral("A new link could not be made. Please try again later."),
                                          Status::internal_server_error));
    user->page_key = *key;
    _hub.close_pages(user->id);
    _db.announce_closed_pages(user->id, _instance);
    return _json(QJsonObject{{QStringLiteral("live_url"), _live_url(*user)}});
}

ServiceServer::Reply ServiceServer::_updates() const
{
    QJsonObject answer{{QStringLiteral("version"), _options.latest_version}};
    if (!_options.release_notes.isEmpty())
        answer.insert(QStringLiteral("notes"), _options.release_notes);
    return _json(answer);
}

ServiceServer::Reply ServiceServer::_bugs(const HttpConnection::Request& request)
{
    const std::optional<ServiceDatabase::User> user = _db.session_user(bearer_token(request), clock());
    if (!user)
        return _unless_unavailable(_error(QStringLiteral("Please log in again."), Status::unauthorized));
    const std::optional<QJsonObject> body = json_object(request.body());
    const QString title = body ? body->value(QStringLiteral("title")).toString().trimmed() : QString();
    const QString description = body ? body->value(QStringLiteral("description")).toString().trimmed() : QString();
    if (title.isEmpty() || description.isEmpty())
        return _error(QStringLiteral("A report needs a title and a description."), Status::bad_request);
    if (!_db.add_bug_report(user->id, title, description, clock()))
        return _unless_unavailable(_error(QStringLiteral("The report could not be stored. Please try again later."),
                                          Status::internal_server_error));
    return _json(QJsonObject{{QStringLiteral("message"), QStringLiteral("Report received. Thank you!")}}, Status::created);
}

ServiceServer::Reply ServiceServer::_signup(const HttpConnection::Request& request)
{
    QString form = QString::fromStdString(request.body());
    form.replace(QLatin1Char('+'), QLatin1Char(' ')); // form encoding writes spaces as "+"
    const QString username = QUrlQuery(form).queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded).trimmed();
    QString error;
    const std::optional<QString> key = _db.add_user(username, &error);
    if (!key && _db.unreachable())
        return _page(HtmlPages::signup_form(_base, username, QStringLiteral("The service cannot reach its database. Please try again in a moment.")),
                     Status::service_unavailable);
    if (!key)
        return _page(HtmlPages::signup_form(_base, username, error), Status::bad_request);
    Reply reply{Status::ok, "application/json",
                QJsonDocument(QJsonObject{{QStringLiteral("key"), *key}}).toJson(QJsonDocument::Indented), {}};
    reply.headers.append(std::pair<QByteArray, QByteArray>(
        "Content-Disposition", QByteArray("attachment; filename=\"vantor-key-") + username.toUtf8() + ".json\""));
    return reply;
}

// A page is "<name>/<key>", or "<name>" alone where pages are public. Anything else,
// a wrong key included, is not found, exactly as an unknown name is.
std::optional<ServiceDatabase::User> ServiceServer::_page_user(const QStringList& parts) const
{
    if (parts.size() == 2)
        return _db.user_by_page(parts[0], parts[1]);
    if (parts.size() == 1 && _options.public_pages)
        return _db.user_by_name(parts[0]);
    return std::nullopt;
}

ServiceServer::Reply ServiceServer::_user_page(const QStringList& parts, bool raw)
{
    const std::optional<ServiceDatabase::User> user = _page_user(parts);
    if (!user && _db.unreachable())
        return _page(HtmlPages::unavailable(_base), Status::service_unavailable);
    if (!user)
        return _page(HtmlPages::not_found(_base), Status::not_found);
    std::optional<LiveText> live = _hub.current(user->id);
    if (live)
        _hub.read(user->id, *live);
    if (raw) {
        return {Status::ok, "text/plain; charset=utf-8",
                live ? QByteArray(live->text->data(), qsizetype(live->text->size())) : QByteArray(), {}};
    }
    return _page(HtmlPages::live_page(_base, user->username, parts.join(QLatin1Char('/')), live));
}
