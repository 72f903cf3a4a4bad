#include "server/service_server.h"

#include "server/html_pages.h"

#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include <cstdio>

namespace {

using Method = QHttpServerRequest::Method;

QString method_name(Method method)
{
    switch (method) {
    case Method::Get: return QStringLiteral("GET");
    case Method::Post: return QStringLiteral("POST");
    case Method::Head: return QStringLiteral("HEAD");
    case Method::Put: return QStringLiteral("PUT");
    case Method::Delete: return QStringLiteral("DELETE");
    case Method::Options: return QStringLiteral("OPTIONS");
    case Method::Patch: return QStringLiteral("PATCH");
    default: return QStringLiteral("OTHER");
    }
}

bool is_websocket_upgrade(const QHttpServerRequest& request)
{
    return request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

QString bearer_token(const QHttpServerRequest& request)
{
    const QByteArray header = request.value("authorization");
    return header.startsWith("Bearer ") ? QString::fromUtf8(header.mid(7)).trimmed() : QString();
}

std::optional<QJsonObject> json_object(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

ServiceServer::ServiceServer(ServiceDatabase& db, Options options, QObject* parent)
    : QAbstractHttpServer(parent), _db(db), _options(std::move(options)), _hub(db)
{
    QString base = QUrl(_options.public_url).path();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    _base = base;
    log = [](const QString& line) {
        std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
        std::fflush(stdout);
    };
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &ServiceServer::_accept_websockets);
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

bool ServiceServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QElapsedTimer timer;
    timer.start();
    const std::optional<QString> path = _local_path(request.url().path());
    if (path && is_websocket_upgrade(request)) {
        // Leaving the request unanswered hands the connection to the WebSocket server.
        const QStringList parts = path->split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (*path == QLatin1String("/") || (parts.size() == 1 && _db.user_by_name(parts.first()))) {
            log(QStringLiteral("%1 GET %2 101 %3ms")
                    .arg(ServiceDatabase::timestamp(clock()), request.url().path())
                    .arg(double(timer.nsecsElapsed()) / 1e6, 0, 'f', 1));
            return true;
        }
    }
    Reply reply;
    if (!path)
        reply = _page(HtmlPages::not_found(_base), Status::NotFound);
    else if (request.body().size() > MAX_BODY)
        reply = _error(QStringLiteral("The request body is larger than 1 MiB."), Status::PayloadTooLarge);
    else
        reply = _route(request, *path);
    _send(request, socket, reply, timer.nsecsElapsed());
    return true;
}

void ServiceServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    _send(request, socket, _page(HtmlPages::not_found(_base), Status::NotFound), 0);
}

void ServiceServer::_send(const QHttpServerRequest& request, QTcpSocket* socket, const Reply& reply, qint64 elapsed_ns)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(reply.status);
    responder.writeHeader("Content-Type", reply.content_type);
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeHeader("Content-Security-Policy", HtmlPages::CONTENT_SECURITY_POLICY);
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    responder.writeHeader("Referrer-Policy", "no-referrer");
    responder.writeHeader("X-Frame-Options", "DENY");
    responder.writeHeader("Cache-Control", "no-store");
    for (const auto& [name, value] : reply.headers)
        responder.writeHeader(name, value);
    responder.writeBody(request.method() == Method::Head ? QByteArray() : reply.body);
    log(QStringLiteral("%1 %2 %3 %4 %5ms")
            .arg(ServiceDatabase::timestamp(clock()), method_name(request.method()), request.url().path())
            .arg(int(reply.status))
            .arg(double(elapsed_ns) / 1e6, 0, 'f', 1));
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

ServiceServer::Reply ServiceServer::_route(const QHttpServerRequest& request, const QString& path)
{
    const Method method = request.method();
    const bool get = method == Method::Get || method == Method::Head;
    const bool post = method == Method::Post;
    const auto only = [](const char* allowed) {
        Reply reply = _error(QStringLiteral("Method not allowed."), Status::MethodNotAllowed);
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
        return _error(QStringLiteral("Not found."), Status::NotFound);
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
        return {Status::Ok, "text/javascript; charset=utf-8", HtmlPages::LIVE_SCRIPT, {}};
    if (path == QLatin1String("/static/style.css"))
        return {Status::Ok, "text/css; charset=utf-8", HtmlPages::STYLE_SHEET, {}};
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() == 1 && !path.endsWith(QLatin1Char('/')))
        return _user_page(parts[0], false);
    if (parts.size() == 2 && parts[1] == QLatin1String("raw"))
        return _user_page(parts[0], true);
    return _page(HtmlPages::not_found(_base), Status::NotFound);
}

ServiceServer::Reply ServiceServer::_login(const QHttpServerRequest& request)
{
    const std::optional<QJsonObject> body = json_object(request.body());
    if (!body || !body->value(QStringLiteral("key")).isString())
        return _error(QStringLiteral("Send a JSON object with a text 'key'."), Status::BadRequest);
    const auto session = _db.login_with_key(body->value(QStringLiteral("key")).toString(), clock());
    if (!session)
        return _error(QStringLiteral("This key is not valid."), Status::Unauthorized);
    const auto& [token, user] = *session;
    return _json(QJsonObject{{QStringLiteral("token"), token},
                             {QStringLiteral("user"), QJsonObject{{QStringLiteral("username"), user.username},
                                                                  {QStringLiteral("created_at"), user.created_at}}}});
}

ServiceServer::Reply ServiceServer::_updates() const
{
    QJsonObject answer{{QStringLiteral("version"), _options.latest_version}};
    if (!_options.release_notes.isEmpty())
        answer.insert(QStringLiteral("notes"), _options.release_notes);
    return _json(answer);
}

ServiceServer::Reply ServiceServer::_bugs(const QHttpServerRequest& request)
{
    const std::optional<ServiceDatabase::User> user = _db.session_user(bearer_token(request), clock());
    if (!user)
        return _error(QStringLiteral("Please log in again."), Status::Unauthorized);
    const std::optional<QJsonObject> body = json_object(request.body());
    const QString title = body ? body->value(QStringLiteral("title")).toString().trimmed() : QString();
    const QString description = body ? body->value(QStringLiteral("description")).toString().trimmed() : QString();
    if (title.isEmpty() || description.isEmpty())
        return _error(QStringLiteral("A report needs a title and a description."), Status::BadRequest);
    if (!_db.add_bug_report(user->id, title, description, clock()))
        return _error(QStringLiteral("The report could not be stored. Please try again later."), Status::InternalServerError);
    return _json(QJsonObject{{QStringLiteral("message"), QStringLiteral("Report received. Thank you!")}}, Status::Created);
}

ServiceServer::Reply ServiceServer::_signup(const QHttpServerRequest& request)
{
    QString form = QString::fromUtf8(request.body());
    form.replace(QLatin1Char('+'), QLatin1Char(' ')); // form encoding writes spaces as "+"
    const QString username = QUrlQuery(form).queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded).trimmed();
    QString error;
    const std::optional<QString> key = _db.add_user(username, &error);
    if (!key)
        return _page(HtmlPages::signup_form(_base, username, error), Status::BadRequest);
    Reply reply{Status::Ok, "application/json",
                QJsonDocument(QJsonObject{{QStringLiteral("key"), *key}}).toJson(QJsonDocument::Indented), {}};
    reply.headers.append(std::pair<QByteArray, QByteArray>(
        "Content-Disposition", QByteArray("attachment; filename=\"vantor-key-") + username.toUtf8() + ".json\""));
    return reply;
}

ServiceServer::Reply ServiceServer::_user_page(const QString& username, bool raw)
{
    const std::optional<ServiceDatabase::User> user = _db.user_by_name(username);
    if (!user)
        return _page(HtmlPages::not_found(_base), Status::NotFound);
    const std::optional<ServiceDatabase::LiveText> live = _hub.current(*user);
    if (raw)
        return {Status::Ok, "text/plain; charset=utf-8", live ? live->text.toUtf8() : QByteArray(), {}};
    return _page(HtmlPages::live_page(_base, user->username, live));
}

void ServiceServer::_accept_websockets()
{
    while (hasPendingWebSocketConnections()) {
        QWebSocket* socket = nextPendingWebSocketConnection().release();
        socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(MAX_LIVE_MESSAGE));
        const QString path = _local_path(socket->requestUrl().path()).value_or(QString());
        if (path == QLatin1String("/")) {
            _accept_publisher(socket);
            continue;
        }
        const std::optional<ServiceDatabase::User> user = _db.user_by_name(path.mid(1));
        if (user) {
            _hub.add_viewer(*user, socket);
        } else {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Unknown page"));
            socket->deleteLater();
        }
    }
}

void ServiceServer::_accept_publisher(QWebSocket* socket)
{
    socket->setParent(this);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    const QString token = QUrlQuery(socket->requestUrl()).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    const std::optional<ServiceDatabase::User> user = _db.session_user(token, clock());
    if (!user) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Invalid token"));
        return;
    }
    // Binary messages are not connected: they are ignored.
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, user = *user](const QString& text) { _hub.publish(user, text, clock()); });
}
