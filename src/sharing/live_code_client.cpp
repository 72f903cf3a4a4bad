#include "sharing/live_code_client.h"

#include "sharing/console_line.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSslConfiguration>

LiveCodeClient::LiveCodeClient(const QString& token, const QString& websocket_url, QObject* parent)
    : QThread(parent), console(print_console_line), _token(token),
      _ws_uri(websocket_url + QStringLiteral("?receipts=1&token=") + token), _connection(new LiveConnection)
{
    setObjectName(QStringLiteral("live client"));
    // Every QWebSocket asks for the default TLS configuration, which loads and sets up
    // the process's TLS library once. Done here, on the thread that owns the process,
    // rather than by the first socket on the client's thread: state the library keeps
    // for the thread that set it up must not go with a thread that ends before the
    // process does.
    QSslConfiguration::defaultConfiguration();
    qRegisterMetaType<LiveStatus>();
    // The request target of an address without a path is "/", followed by the query.
    if (_ws_uri.path().isEmpty())
        _ws_uri.setPath(QStringLiteral("/"));
    // Texts handed over before the loop runs wait in the thread's event queue.
    _connection->moveToThread(this);
}

LiveCodeClient::~LiveCodeClient()
{
    if (isRunning()) {
        // Only reached when a caller forgot to stop the client; a running thread must
        // not lose its object.
        stop();
        wait();
    }
    delete _connection; // never started, or run() has already taken it
}

void LiveCodeClient::run()
{
    LiveConnection::Settings settings;
    settings.uri = _ws_uri;
    settings.token = _token;
    settings.timing = timing;
    settings.console = console;
    settings.ready = &is_ready;
    LiveConnection* connection = _connection;
    QEventLoop loop;
    connect(connection, &LiveConnection::ended, &loop, &QEventLoop::quit);
    connect(connection, &LiveConnection::status_changed, this, &LiveCodeClient::status_changed);
    connect(connection, &LiveConnection::text_read, this, &LiveCodeClient::text_read);
    connection->begin(std::move(settings));
    loop.exec();
    {
        const QMutexLocker lock(&_connection_mutex);
        _connection = nullptr;
    }
    delete connection; // on this thread, where its socket lives; posted actions go with it
}

void LiveCodeClient::_post(std::function<void(LiveConnection&)> action)
{
    const QMutexLocker lock(&_connection_mutex);
    if (!_connection || !isRunning())
        return;
    QMetaObject::invokeMethod(_connection, [connection = _connection, action = std::move(action)] { action(*connection); },
                              Qt::QueuedConnection);
}

void LiveCodeClient::send_code(const QByteArray& text)
{
    _post([text](LiveConnection& connection) { connection.enqueue(text); });
}

void LiveCodeClient::stop()
{
    if (!isRunning())
        return;
    console(QStringLiteral("[WebSocket] Stopping client..."));
    _post([](LiveConnection& connection) { connection.request_stop(); });
    wait(QDeadlineTimer(timing.stop_wait));
}

void LiveCodeClient::release_when_finished(LiveCodeClient* client)
{
    if (!client)
        return;
    if (client->isFinished() || !client->isRunning()) {
        delete client;
        return;
    }
    connect(client, &QThread::finished, client, &QObject::deleteLater);
    // It may have finished between the test and the connection.
    if (client->isFinished())
        client->deleteLater();
}
