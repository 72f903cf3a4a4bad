#include "sharing/live_connection.h"

#include "sharing/byte_size.h"
#include "sharing/thread_event.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QJsonObject>
#include <QWebSocket>

namespace {

const QString RETRY = QStringLiteral(" Retrying in 5 seconds...");

QString unexpected(const QString& error)
{
    return QStringLiteral("An unexpected error occurred: %1.").arg(error);
}

// What the socket puts on the wire for a client frame of `payload` bytes: the
// header, the length field and the mask.
qint64 frame_size(qint64 payload)
{
    const qint64 length_field = payload <= 125 ? 0 : payload <= 0xFFFF ? 2 : 8;
    return 2 + length_field + 4 + payload;
}

} // namespace

LiveConnection::LiveConnection()
{
    for (QTimer* timer : {&_pause_timer, &_open_timer, &_close_timer, &_silence_timer})
        timer->setSingleShot(true);
    connect(&_pause_timer, &QTimer::timeout, this, &LiveConnection::_connect);
    connect(&_open_timer, &QTimer::timeout, this, &LiveConnection::_on_open_timeout);
    connect(&_close_timer, &QTimer::timeout, this, &LiveConnection::_on_close_timeout);
    connect(&_ping_timer, &QTimer::timeout, this, &LiveConnection::_on_ping_due);
    connect(&_silence_timer, &QTimer::timeout, this, &LiveConnection::_on_silence);
}

LiveConnection::~LiveConnection()
{
    _drop_socket();
}

void LiveConnection::begin(Settings settings)
{
    _settings = std::move(settings);
    _set_state(LiveStatus::State::Connecting);
    _connect();
}

void LiveConnection::_set_state(LiveStatus::State state)
{
    if (_status.state == state)
        return;
    _status.state = state;
    _status.since = QDateTime::currentDateTimeUtc();
    emit status_changed(_status);
}

void LiveConnection::_set_refused(qint64 size)
{
    if (_status.refused_size == size)
        return;
    _status.refused_size = size;
    emit status_changed(_status);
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

void LiveConnection::enqueue(QByteArray text)
{
    if (_stop_event || _state == State::Closing || _state == State::Ended)
        return;
    _waiting = std::move(text);
    _set_refused(_refused_from > 0 && _waiting->size() >= _refused_from ? _waiting->size() : 0);
    _send_next();
}

void LiveConnection::request_stop()
{
    _stop_event = true;
    switch (_state) {
    case State::Connected:
    case State::Sending:
        _close();
        return;
    case State::Connecting:
        if (_open_timer.remainingTimeAsDuration() > _settings.timing.stop_grace)
            _open_timer.start(_settings.timing.stop_grace);
        return;
    case State::Pausing:
        _end();
        return;
    default:
        return;
    }
}

void LiveConnection::_connect()
{
    _state = State::Connecting;
    _request_written = false;
    _socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // One frame per text: a text split into frames can have a character cut in two
    // at a frame boundary, which some services refuse.
    _socket->setOutgoingFrameSize(QWebSocket::maxOutgoingFrameSize());
    _socket->setMaxAllowedIncomingMessageSize(64 * 1024); // receipts are tiny
    connect(_socket, &QWebSocket::connected, this, &LiveConnection::_on_connected);
    connect(_socket, &QWebSocket::bytesWritten, this, &LiveConnection::_on_bytes_written);
    connect(_socket, &QWebSocket::pong, this, &LiveConnection::_alive);
    connect(_socket, &QWebSocket::textMessageReceived, this, &LiveConnection::_on_message);
    connect(_socket, &QWebSocket::disconnected, this, &LiveConnection::_on_socket_ended);
    connect(_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &LiveConnection::_on_socket_ended);
    _open_timer.start(_settings.timing.open_timeout);
    _socket->open(_settings.uri);
}

void LiveConnection::_on_connected()
{
    _open_timer.stop();
    _state = State::Connected;
    if (_stop_event) {
        _close();
        return;
    }
    _print(QStringLiteral("Connection established."));
    _settings.ready->set();
    _set_state(LiveStatus::State::Connected);
    _control_unwritten = 0;
    _ping_timer.start(_settings.timing.ping_interval);
    _alive();
    if (!_waiting && _last_sent)
        _waiting = _last_sent;
    _send_next();
}

// A text of a size the service refused waits; a smaller one replaces it.
// What the service says on the connection: read receipts, {"read": id, "at": time},
// and that it could not keep a text, {"error": words}, which the user is shown (the
// text is not sent again: the service refused it).
// Anything else, or anything malformed, is ignored; the socket bounds its size.
void LiveConnection::_on_message(const QString& message)
{
    _alive();
    const QJsonObject receipt = QJsonDocument::fromJson(message.toUtf8()).object();
    if (const QJsonValue error = receipt.value(QStringLiteral("error")); error.isString()) {
        QString words = error.toString().left(300);
        words.replace(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")), QStringLiteral(" "));
        _print(QStringLiteral("The service says: %1").arg(words));
        return;
    }
    const QString id = receipt.value(QStringLiteral("read")).toString();
    const QDateTime at = QDateTime::fromString(receipt.value(QStringLiteral("at")).toString(), Qt::ISODateWithMs);
    if (!id.isEmpty() && at.isValid())
        emit text_read(id, at);
}

void LiveConnection::_send_next()
{
    if (_state != State::Connected || !_waiting || (_refused_from > 0 && _waiting->size() >= _refused_from))
        return;
    _in_flight = std::exchange(_waiting, std::nullopt);
    _state = State::Sending;
    const qint64 sent = _socket->sendTextMessage(QString::fromUtf8(*_in_flight));
    if (sent < _in_flight->size()) {
        _fail(unexpected(_redact(_socket->errorString())));
        return;
    }
    _unwritten = frame_size(sent);
}

// The send has completed when the whole frame has gone to the operating system. A
// connection that ends before that has not delivered the text.
void LiveConnection::_on_bytes_written(qint64 bytes)
{
    if (_state == State::Connecting) {
        _request_written = true;
        return;
    }
    // Pings queued before the text leave first.
    const qint64 control = std::min(bytes, _control_unwritten);
    _control_unwritten -= control;
    bytes -= control;
    if (_state != State::Sending || bytes == 0)
        return;
    _alive();
    _unwritten -= bytes;
    if (_unwritten > 0)
        return;
    _last_sent = std::exchange(_in_flight, std::nullopt);
    _state = State::Connected;
    _print(QStringLiteral("Updated code sent."));
    _previous_delivery = std::exchange(_status.delivered_at, QDateTime::currentDateTimeUtc());
    emit status_changed(_status);
    _send_next();
}

void LiveConnection::_on_socket_ended()
{
    if (!_socket)
        return;
    switch (_state) {
    case State::Closing:
        // Ended by a failure rather than the service's answer to the close: say which.
        if (_socket->error() != QAbstractSocket::UnknownSocketError)
            _print(unexpected(_redact(_socket->errorString())) + RETRY);
        _drop_socket();
        _end();
        return;
    case State::Connected:
    case State::Sending: {
        const bool clean = _socket->closeCode() != QWebSocketProtocol::CloseCodeNormal ||
                           !_socket->closeReason().isEmpty() || _socket->error() == QAbstractSocket::UnknownSocketError;
        const int code = clean ? int(_socket->closeCode()) : int(QWebSocketProtocol::CloseCodeAbnormalDisconnection);
        const QString reason = clean ? _redact(_socket->closeReason()) : QStringLiteral("connection lost");
        // The service reads a text whole before it refuses it, so the one refused may
        // be the one being sent or the one that went out last.
        std::optional<QByteArray>& refused = _in_flight ? _in_flight : _last_sent;
        if (code == QWebSocketProtocol::CloseCodeTooMuchData && refused) {
            // Sending it again would only be refused again.
            _refused_from = _refused_from > 0 ? std::min(_refused_from, refused->size()) : refused->size();
            _print(QStringLiteral("The service refused the shared code as too large (%1). It is sent again as soon "
                                  "as it is smaller.")
                       .arg(ByteSize::format(refused->size())));
            if (&refused == &_last_sent)
                _status.delivered_at = _previous_delivery;
            if (!_waiting)
                _waiting = std::move(refused);
            refused.reset();
            _set_refused(_waiting->size() >= _refused_from ? _waiting->size() : 0);
        }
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

// While a text is being sent, its progress tells that the connection lives; a ping
// behind a large frame could not be answered in time.
void LiveConnection::_on_ping_due()
{
    if (_state != State::Connected)
        return;
    _control_unwritten += frame_size(0);
    _socket->ping();
}

// Anything the service answers, and every part of a send that leaves, shows the
// connection is alive.
void LiveConnection::_alive()
{
    _silence_timer.start(_settings.timing.dead_after);
}

void LiveConnection::_on_silence()
{
    if (_state != State::Connected && _state != State::Sending)
        return;
    _fail(QStringLiteral("Connection closed: %1 no answer for %2 seconds.")
              .arg(int(QWebSocketProtocol::CloseCodeAbnormalDisconnection))
              .arg(double(_settings.timing.dead_after.count()) / 1000.0));
}

// One failed connection: its line, then the pause before the next attempt, or the
// end when a stop was asked for. A text whose send did not complete waits again,
// unless a newer one waits already.
void LiveConnection::_fail(const QString& line)
{
    _open_timer.stop();
    _print(line + RETRY);
    _settings.ready->clear();
    if (_status.state == LiveStatus::State::Connected)
        _set_state(LiveStatus::State::Reconnecting);
    _drop_socket();
    if (_in_flight && !_waiting)
        _waiting = std::move(_in_flight);
    _in_flight.reset();
    if (_stop_event) {
        _end();
        return;
    }
    _state = State::Pausing;
    _pause_timer.start(_settings.timing.retry_pause);
}

void LiveConnection::_close()
{
    _state = State::Closing;
    _ping_timer.stop();
    _silence_timer.stop();
    _close_timer.start(_settings.timing.stop_grace);
    _socket->close(QWebSocketProtocol::CloseCodeNormal);
}

void LiveConnection::_end()
{
    _state = State::Ended;
    _set_state(LiveStatus::State::Off);
    for (QTimer* timer : {&_pause_timer, &_open_timer, &_close_timer, &_ping_timer, &_silence_timer})
        timer->stop();
    _print(QStringLiteral("Connection loop terminated."));
    emit ended();
}

void LiveConnection::_drop_socket()
{
    _ping_timer.stop();
    _silence_timer.stop();
    if (!_socket)
        return;
    QWebSocket* socket = std::exchange(_socket, nullptr);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}
