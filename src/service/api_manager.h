#pragma once

#include "service/service_address.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QObject;
class QThread;

// The program's only way into the service's HTTP API. Every call is synchronous and
// ends in a result pair (result, error text); nothing is thrown. Requests run on a
// thread of the client's own while the calling (GUI) thread waits, so no window or
// timer of the program can run in between and call again.
class APIManager
{
public:
    // The service whose API the calls go to.
    explicit APIManager(const ServiceAddress& address = ServiceAddress::built_in());
    // The service base URL (path ending in "/api") the calls go to.
    explicit APIManager(const QString& backend_url);
    ~APIManager();
    APIManager(const APIManager&) = delete;
    APIManager& operator=(const APIManager&) = delete;

    // The token of the last successful login; kept across logouts and failed logins.
    QString session_token;
    // How long a request may wait for the connection or for more data, and how long
    // it may take in all.
    int post_timeout_ms = 15000;
    int get_timeout_ms = 10000;
    int total_timeout_ms = 30000;
    // Answers are small JSON texts; a larger one is refused as unusable.
    static constexpr qint64 MAX_ANSWER_BYTES = 1 << 20;

    std::pair<std::optional<QJsonObject>, QString> login_with_key(const QJsonValue& key);
    std::pair<std::optional<QJsonValue>, QString> check_for_updates();
    // The same call without waiting: `done` runs later on the thread of `context`,
    // with the same result pair, unless `context` is gone by then.
    using Done = std::function<void(const std::optional<QJsonValue>& result, const QString& error)>;
    void check_for_updates_async(QObject* context, Done done);
    // Calls started without waiting whose answer has not been handed on yet.
    int requests_in_flight() const { return _in_flight; }
    std::pair<bool, QString> report_bug(const QString& title, const QString& description);
    std::pair<std::optional<QJsonValue>, QString> _make_request(const QString& method, const QString& endpoint,
                                                                const QJsonObject& data = {});

    const ServiceAddress address;
    const QString BACKEND_URL;
    const QString PUBLIC_URL;
    const QString WEBSOCKET_URL;

    // What a call makes of an answer: its HTTP status (0 for none) and body.
    static std::pair<std::optional<QJsonValue>, QString> decode_answer(int status, const QByteArray& body);
    // A login answer that holds a text `token` and an object `user`; nothing otherwise.
    static std::optional<QJsonObject> login_response(const QJsonValue& answer);

    static inline const QString CONNECTION_ERROR = QStringLiteral("Unable to connect. Please check your internet connection.");

private:
    QNetworkRequest _request(const QString& endpoint, bool post) const;
    // Watches `reply` on the client's thread: refused past MAX_ANSWER_BYTES, ended
    // after total_timeout_ms.
    void _bound(QNetworkReply* reply) const;

    std::atomic<int> _in_flight = 0;
    QThread* _thread;
    QObject* _context;                 // lives on _thread
    QNetworkAccessManager* _network;   // lives on _thread
};
