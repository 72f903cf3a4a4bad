#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class QWebSocket;
class ThreadEvent;

// The connection loop of the live client, on the client's own thread: connect, send
// every text handed over as one text message, and after any failure wait and connect
// again, until stopped. It is driven by the socket's signals and its timers.
class LiveConnection : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        QUrl uri;
        QString token; // kept out of every line printed
        std::chrono::milliseconds retry_pause{5000};
        std::chrono::milliseconds open_timeout{15000};
        std::chrono::milliseconds close_timeout{2000};
        std::function<void(const QString&)> console;
        ThreadEvent* ready = nullptr;
    };

    LiveConnection();
    ~LiveConnection() override;

    // The first connection attempt; called on the client's thread.
    void begin(Settings settings);
    // A text to send, or the stop marker (nothing).
    void enqueue(std::optional<QByteArray> element);
    // Sets the stop flag: the loop ends after the current step.
    void request_stop();

signals:
    // The loop has ended and printed its last line.
    void ended();

private:
    enum class State { Idle, Connecting, Connected, Sending, Closing, Pausing, Ended };

    void _connect();
    void _on_connected();
    void _send_next();
    void _on_bytes_written(qint64 bytes);
    void _on_socket_ended();
    void _on_open_timeout();
    void _on_close_timeout();
    void _fail(const QString& line);
    void _close();
    void _end();
    void _drop_socket();
    void _keep_newest_text();
    void _print(const QString& line) const;
    QString _redact(QString text) const;

    Settings _settings;
    State _state = State::Idle;
    std::deque<std::optional<QByteArray>> _update_queue;
    bool _stop_event = false;
    QWebSocket* _socket = nullptr;
    bool _request_written = false; // the handshake went out, so the TCP connection stood
    std::optional<QByteArray> _in_flight;
    qint64 _unwritten = 0;
    // Children, so that they move to the client's thread with the connection.
    QTimer _pause_timer{this};
    QTimer _open_timer{this};
    QTimer _close_timer{this};
};
