/*
 * Sends HTTP requests on a private thread and turns each reply into a result or an error text.
 * _make_request() blocks its caller until that thread has the answer, while
 * check_for_updates_async() passes it on through a relay object. Both build the request on the
 * calling thread, guard the reply with watch_redirects() and _bound(), and share read_answer() and
 * decode_answer(). A successful login sets the session token that later requests carry.
 */
#include "service/api_manager.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>

namespace {

// Any JSON value, also a bare text or number, which QJsonDocument alone refuses.
std::optional<QJsonValue> decode_json(const QByteArray& body)
{
    // Wrapping makes a bare 5 into [5], which parses. The size check refuses what the brackets
    // would otherwise let through: an empty body gives no element, and 1,2 gives two.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson("[" + body + "]", &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
}

QString server_error(int status, const std::optional<QJsonValue>& body)
{
    if (!body || !body->isObject())
        return QStringLiteral("An unknown server error occurred (Status %1).").arg(status);
    const QJsonValue error = body->toObject().value(QStringLiteral("error"));
    // An empty or non-text error must still read as a failure to every caller.
    if (error.isString() && !error.toString().isEmpty())
        return error.toString();
    return QStringLiteral("An unknown server error occurred.");
}

struct Answer
{
    int status = 0; // 0: no answer at all
    QByteArray body;
};

// An answer cut short (the connection closed or broke before the announced length
// arrived, a redirect refused, a time limit or the size limit ran out) is no answer:
// errors below 100 are the connection's.
Answer read_answer(QNetworkReply* reply)
{
    Answer answer;
    const QNetworkReply::NetworkError error = reply->error();
    // HTTP failures such as 404 have higher error codes, so they pass and keep their status and
    // body for decode_answer().
    if (error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError)
        return answer;
    if (reply->bytesAvailable() > APIManager::MAX_ANSWER_BYTES)
        return answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An aborted reply is already closed and cannot be read.
    if (reply->isOpen())
        answer.body = reply->readAll();
    return answer;
}

bool same_origin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
                                                                   b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// The session token goes only where it was meant for: a redirect to another origin
// ends the call as if the service could not be reached.
QNetworkReply* watch_redirects(QNetworkReply* reply)
{
    // The request's redirect policy makes Qt wait for redirectAllowed before following. abort()
    // sets a connection-level error, which read_answer() reports as status 0.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
        if (same_origin(reply->request().url(), reply->url().resolved(target)))
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
    return reply;
}

// Hands an answer from the client's thread to the thread of whoever asked.
class AnswerRelay : public QObject
{
    Q_OBJECT

signals:
    void answered(int status, const QByteArray& body);
};

} // namespace

APIManager::APIManager(const QString& backend_url) : APIManager(ServiceAddress::from_api_url(backend_url)) {}

APIManager::APIManager(const ServiceAddress& address_)
    : address(address_), BACKEND_URL(address.api), PUBLIC_URL(address.public_url), WEBSOCKET_URL(address.websocket),
      _thread(new QThread), _context(new QObject)
{
    _thread->setObjectName(QStringLiteral("service client"));
    _context->moveToThread(_thread);
    _thread->start();
    // The manager must be created on the thread that uses it. Blocking ensures _network is set
    // before the constructor returns.
    QMetaObject::invokeMethod(_context, [this] { _network = new QNetworkAccessManager(_context); },
                              Qt::BlockingQueuedConnection);
}

APIManager::~APIManager()
{
    // Deleting _context on its own thread also deletes its children: the network manager and the
    // relays of unanswered calls, whose callbacks then never run. This must finish before quit()
    // ends the event loop that executes it.
    QMetaObject::invokeMethod(_context, [this] { delete _context; }, Qt::BlockingQueuedConnection);
    _thread->quit();
    _thread->wait();
    delete _thread;
}

QNetworkRequest APIManager::_request(const QString& endpoint, bool post) const
{
    QNetworkRequest request(QUrl(BACKEND_URL + endpoint));
    if (!session_token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + session_token.toUtf8());
    // Bounds the connection attempt and every wait for data, not the exchange as a whole.
    request.setTransferTimeout(post ? post_timeout_ms : get_timeout_ms);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    if (post)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    return request;
}

void APIManager::_bound(QNetworkReply* reply) const
{
    // Refuses an oversized answer as soon as its length is announced. Without that header the
    // value is 0 and passes, leaving the limit to the count of received bytes below.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > MAX_ANSWER_BYTES)
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > MAX_ANSWER_BYTES)
            reply->abort();
    });
    // Data trickling in every few seconds keeps renewing the transfer timeout, so this timer ends
    // the exchange after total_timeout_ms regardless. As a child of the reply it goes away with
    // it.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(total_timeout_ms);
}

std::pair<std::optional<QJsonValue>, QString> APIManager::decode_answer(int status, const QByteArray& answer)
{
    // The error text is empty exactly when there is a result, which lets callers dereference the
    // result after checking only the error. A 500 with an unreadable body still reports its
    // status, whereas a 200 with one counts as a connection error.
    if (status == 0)
        return {std::nullopt, CONNECTION_ERROR};
    const std::optional<QJsonValue> decoded = decode_json(answer);
    if (status >= 400 && status <= 599)
        return {std::nullopt, server_error(status, decoded)};
    if (!decoded)
        return {std::nullopt, CONNECTION_ERROR};
    return {decoded, QString()};
}

std::pair<std::optional<QJsonValue>, QString> APIManager::_make_request(const QString& method, const QString& endpoint,
                                                                        const QJsonObject& data)
{
    // Any method other than POST is sent as GET, and `data` is then ignored.
    const bool post = method.compare(QLatin1String("POST"), Qt::CaseInsensitive) == 0;
    const QNetworkRequest request = _request(endpoint, post);
    const QByteArray body = QJsonDocument(data).toJson(QJsonDocument::Compact);

    Answer answer;
    // Capturing locals by reference works because the caller blocks until the lambda ends. Calling
    // this from the client's own thread would deadlock.
    QMetaObject::invokeMethod(_context, [&] {
        QNetworkReply* reply = watch_redirects(post ? _network->post(request, body) : _network->get(request));
        _bound(reply);
        // The nested loop keeps network events and timers running on this thread until the reply
        // finishes or is aborted.
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        answer = read_answer(reply);
        delete reply;
    }, Qt::BlockingQueuedConnection);
    return decode_answer(answer.status, answer.body);
}

std::pair<std::optional<QJsonObject>, QString> APIManager::login_with_key(const QJsonValue& key)
{
    const auto [result, error] = _make_request(QStringLiteral("POST"), QStringLiteral("/auth/login-with-key"),
                                               QJsonObject{{QStringLiteral("key"), key}});
    if (!error.isEmpty())
        return {std::nullopt, error};
    const std::optional<QJsonObject> response = login_response(*result);
    if (!response)
        return {std::nullopt, QStringLiteral("Login failed due to an unexpected server response.")};
    // Set only after the answer is validated, so a failed login leaves the earlier token in place.
    session_token = response->value(QStringLiteral("token")).toString();
    return {response, QString()};
}

std::optional<QJsonObject> APIManager::login_response(const QJsonValue& answer)
{
    const QJsonObject response = answer.toObject();
    if (!answer.isObject() || !response.value(QStringLiteral("token")).isString() ||
        !response.value(QStringLiteral("user")).isObject())
        return std::nullopt;
    return response;
}

std::pair<std::optional<QJsonValue>, QString> APIManager::check_for_updates()
{
    return _make_request(QStringLiteral("GET"), QStringLiteral("/updates"));
}

void APIManager::check_for_updates_async(QObject* context, Done done)
{
    // The relay carries the answer from the client's thread to `context`; a
    // connection to a context that is gone delivers nothing.
    auto* relay = new AnswerRelay;
    // The lambda runs on the thread of `context`, so decoding and `done` happen there too.
    QObject::connect(relay, &AnswerRelay::answered, context, [done = std::move(done)](int status, const QByteArray& body) {
        const auto [result, error] = decode_answer(status, body);
        done(result, error);
    });
    // Moved while it has no parent, because Qt refuses to move a child object. The parent is set
    // later on the client's thread, where both objects then live.
    relay->moveToThread(_thread);
    // Counted before the request is queued, so a call still waiting to start is included.
    ++_in_flight;
    QMetaObject::invokeMethod(_context, [this, relay, request = _request(QStringLiteral("/updates"), false)] {
        relay->setParent(_context);
        QNetworkReply* reply = watch_redirects(_network->get(request));
        _bound(reply);
        QObject::connect(reply, &QNetworkReply::finished, relay, [this, relay, reply] {
            const Answer answer = read_answer(reply);
            reply->deleteLater();
            emit relay->answered(answer.status, answer.body);
            // Lowered only after the answer has been emitted, so a count of zero means no answer
            // is still to be handed on.
            --_in_flight;
            relay->deleteLater();
        });
    });
}

std::pair<bool, QString> APIManager::report_bug(const QString& title, const QString& description)
{
    const auto [result, error] = _make_request(QStringLiteral("POST"), QStringLiteral("/bugs"),
                                               QJsonObject{{QStringLiteral("title"), title},
                                                           {QStringLiteral("description"), description}});
    if (!error.isEmpty())
        return {false, error};
    const QJsonValue message = result->toObject().value(QStringLiteral("message"));
    // A missing or non-text message does not turn an accepted report into a failure; {"message":
    // 5} gives "Success".
    return {true, result->isObject() && message.isString() ? message.toString() : QStringLiteral("Success")};
}

#include "api_manager.moc"
