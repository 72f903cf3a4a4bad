#include "sharing/live_connection.h"

#include "sharing/thread_event.h"

#include <QWebSocket>

namespace {

const QString RETRY = QStringLiteral(" Retrying in 5 seconds...");

QString unexpected(const QString& error)
{
    return QStringLiteral("An unexpected error occurred: %1.").arg(error);
}

// What the socket puts on the wire for a client text frame of `payload` bytes:
// the header, the length field and the mask.
qint64 frame_size(qint64 payload)
{
    const qint64 length_field = payload <= 125 ? 0 : payload <= 0xFFFF ? 2 : 8;
    return 2 + length_field + 4 + payload;
}

} // namespace

LiveConnection::LiveConnection()
{
    _pause_timer.setSingleShot(true);
    _open_timer.setSingleShot(true);
    _close_timer.setSingleShot(true);
    connect(&_pause_timer, &QTimer::timeout, this, [this] {
        if (_stop_event)
            _end();
        else
            _connect();
    });
    connect(&_open_timer, &QTimer::timeout, this, &LiveConnection::_on_open_timeout);
    connect(&_close_timer, &QTimer::timeout, this, &LiveConnection::_on_close_timeout);
}

LiveConnection::~LiveConnection()
{
    _drop_socket();
}

void LiveConnection::begin(Settings settings)
{
    _settings = std::move(settings);
    _connect();
}

void LiveConnection::_print(const QString& line) const
{
    if (_settings.console)
        _settings.console(QStringLiteral("[WebSocket] ") + line);
}

// Texts from the socket layer could quote the address, which holds the token.
QString LiveConnection::_redact(QString text) const
{
    if (!_settings.token.isEmpty())
        text.replace(_settings.token, QStringLiteral("<token>"));
    return text;
}

void LiveConnection::enqueue(std::optional<QByteArray> element)
{
    switch (_state) {
    case State::Connected:
    case State::Sending:
        _update_queue.push_back(std::move(element));
        _send_next();
        return;
    case State::Closing:
    case State::Ended:
        return;
    default:
        break;
    }
    // Not connected: only the newest text waits, since the service keeps only the
    // last one anyway. An empty text would not be sent, so it replaces nothing.
    if (element && element->isEmpty())
        return;
    _update_queue.push_back(std::move(element));
    _keep_newest_text();
}

void LiveConnection::request_stop()
{
    _stop_event = true;
    if (_state == State::Connected)
        _close();
}

void LiveConnection::_connect()
{
    _state = State::Connecting;
    _request_written = false;
    _socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // One frame per text: a text split into frames can have a character cut in two
    // at a frame boundary, which some services refuse.
    _socket->setOutgoingFrameSize(QWebSocket::maxOutgoingFrameSize());
    connect(_socket, &QWebSocket::connected, this, &LiveConnection::_on_connected);
    connect(_socket, &QWebSocket::bytesWritten, this, &LiveConnection::_on_bytes_written);
    connect(_socket, &QWebSocket::disconnected, this, &LiveConnection::_on_socket_ended);
    connect(_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &LiveConnection::_on_socket_ended);
    _open_timer.start(_settings.open_timeout);
    _socket->open(_settings.uri);
}

void LiveConnection::_on_connected()
{
    _open_timer.stop();
    if (_stop_event) {
        _state = State::Connected;
        _close();
        return;
    }
    _print(QStringLiteral("Connection established."));
    _state = State::Connected;
    _settings.ready->set();
    _send_next();
}

void LiveConnection::_send_next()
{
    while (_state == State::Connected) {
        if (_stop_event) {
            _close();
            return;
        }
        if (_update_queue.empty())
            return;
        std::optional<QByteArray> element = std::move(_update_queue.front());
        _update_queue.pop_front();
        if (!element) {
            _stop_event = true;
            continue;
        }
        if (element->isEmpty())
            continue;
        _state = State::Sending;
        _in_flight = std::move(element);
        const qint64 sent = _socket->sendTextMessage(QString::fromUtf8(*_in_flight));
        if (sent < _in_flight->size()) {
            _fail(unexpected(_redact(_socket->errorString())));
            return;
        }
        _unwritten = frame_size(sent);
    }
}

// The send has completed when the whole frame has gone to the operating system. A
// connection that ends before that has not delivered the text.
void LiveConnection::_on_bytes_written(qint64 bytes)
{
    if (_state == State::Connecting) {
        _request_written = true;
        return;
    }
    if (_state != State::Sending)
        return;
    _unwritten -= bytes;
    if (_unwritten > 0)
        return;
    _in_flight.reset();
    _state = State::Connected;
    _print(QStringLiteral("Updated code sent."));
    _send_next();
}

void LiveConnection::_on_socket_ended()
{
    if (!_socket)
        return;
    switch (_state) {
    case State::Closing:
        _close_timer.stop();
        _drop_socket();
        _end();
        return;
    case State::Connected:
    case State::Sending: {
        const bool clean = _socket->closeCode() != QWebSocketProtocol::CloseCodeNormal ||
                           !_socket->closeReason().isEmpty() || _socket->error() == QAbstractSocket::UnknownSocketError;
        const int code = clean ? int(_socket->closeCode()) : int(QWebSocketProtocol::CloseCodeAbnormalDisconnection);
        const QString reason = clean ? _redact(_socket->closeReason()) : QStringLiteral("connection lost");
        _fail(QStringLiteral("Connection closed: %1 %2.").arg(code).arg(reason));
        return;
    }
    case State::Connecting:
        if (_socket->error() == QAbstractSocket::ConnectionRefusedError && !_request_written)
            _fail(QStringLiteral("Connection refused. Is the server running?"));
        else
            _fail(unexpected(_redact(_socket->errorString())));
        return;
    default:
        return;
    }
}

void LiveConnection::_on_open_timeout()
{
    if (_state == State::Connecting)
        _fail(unexpected(QStringLiteral("the connection timed out")));
}

void LiveConnection::_on_close_timeout()
{
    if (_state != State::Closing)
        return;
    _print(unexpected(QStringLiteral("the closing handshake timed out")) + RETRY);
    _drop_socket();
    _end();
}

// One failed connection: its line, then the pause before the next attempt, or the
// end when a stop was asked for. A text whose send did not complete waits again.
void LiveConnection::_fail(const QString& line)
{
    _open_timer.stop();
    _print(line + RETRY);
    _settings.ready->clear();
    _drop_socket();
    if (_in_flight) {
        _update_queue.push_front(std::move(_in_flight));
        _in_flight.reset();
    }
    _keep_newest_text();
    if (_stop_event) {
        _end();
        return;
    }
    _state = State::Pausing;
    _pause_timer.start(_settings.retry_pause);
}

void LiveConnection::_close()
{
    _state = State::Closing;
    _close_timer.start(_settings.close_timeout);
    _socket->close(QWebSocketProtocol::CloseCodeNormal);
}

void LiveConnection::_end()
{
    _state = State::Ended;
    _pause_timer.stop();
    _open_timer.stop();
    _close_timer.stop();
    _print(QStringLiteral("Connection loop terminated."));
    emit ended();
}

void LiveConnection::_drop_socket()
{
    if (!_socket)
        return;
    QWebSocket* socket = std::exchange(_socket, nullptr);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

// While no connection is open only the newest text matters; the stop marker stays.
void LiveConnection::_keep_newest_text()
{
    std::optional<QByteArray> newest;
    bool stop_marker = false;
    for (std::optional<QByteArray>& element : _update_queue) {
        if (element)
            newest = std::move(element);
        else
            stop_marker = true;
    }
    _update_queue.clear();
    if (newest)
        _update_queue.push_back(std::move(newest));
    if (stop_marker)
        _update_queue.push_back(std::nullopt);
}
