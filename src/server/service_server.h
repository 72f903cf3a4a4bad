#pragma once

#include "build_settings.h"
#include "server/live_hub.h"
#include "server/service_database.h"

#include <QAbstractHttpServer>
#include <QHttpServerResponder>

#include <functional>

class QWebSocket;

// The reference service: the JSON API under "/api", the live endpoint (a WebSocket at
// the public URL's path, "?token=..."), and the public pages, on one event loop.
class ServiceServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    struct Options
    {
        QString public_url = QStringLiteral("http://127.0.0.1:8765");
        QString latest_version = QString::fromLatin1(CURRENT_APP_VERSION);
        QString release_notes;
    };

    static constexpr qsizetype MAX_BODY = 1 << 20;
    static constexpr qint64 MAX_LIVE_MESSAGE = qint64(64) << 20;

    ServiceServer(ServiceDatabase& db, Options options, QObject* parent = nullptr);

    LiveHub& hub() { return _hub; }

    // Where the one line per request goes; standard output unless replaced.
    std::function<void(const QString&)> log;
    // The service's clock; tests move it to expire sessions.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    using Status = QHttpServerResponder::StatusCode;
    struct Reply
    {
        Status status = Status::Ok;
        QByteArray content_type;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
    };

    std::optional<QString> _local_path(const QString& path) const;
    Reply _route(const QHttpServerRequest& request, const QString& path);
    Reply _login(const QHttpServerRequest& request);
    Reply _updates() const;
    Reply _bugs(const QHttpServerRequest& request);
    Reply _signup(const QHttpServerRequest& request);
    Reply _user_page(const QString& username, bool raw);
    Reply _page(const QByteArray& html, Status status = Status::Ok) const;
    static Reply _json(const QJsonObject& object, Status status = Status::Ok);
    static Reply _error(const QString& message, Status status);
    void _send(const QHttpServerRequest& request, QTcpSocket* socket, const Reply& reply, qint64 started_ns);
    void _accept_websockets();
    void _accept_publisher(QWebSocket* socket);

    ServiceDatabase& _db;
    Options _options;
    QString _base; // path of the public URL, "" at the root
    LiveHub _hub;
};
