#pragma once

#include "sharing/live_status.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QWebSocket;
class ThreadEvent;

// The connection loop of the live client, on the client's own thread: connect, send
// the texts handed over, each as one text message, and after any failure wait and
// connect again, until stopped. Only the newest text waits: a text handed over while
// another is being sent replaces the one waiting, if any. Pings tell a connection that
// died without a close: one that answers none, and makes no progress with a send, for
// `dead_after` is dropped and connected again. After every reconnect the newest text
// goes out again, since the one sent last may not have arrived. The empty text goes
// out like any other: it tells the page that nothing is shared any more. A text the
// service refused as too large (close code 1009) is never sent again: texts of its
// size or more wait until a smaller one comes.
class LiveConnection : public QObject
{
    Q_OBJECT

public:
    struct Timing
    {
        std::chrono::milliseconds retry_pause{5000};
        std::chrono::milliseconds open_timeout{15000};
        std::chrono::milliseconds ping_interval{10000};
        std::chrono::milliseconds dead_after{20000};
        // How long a stop lets a connection attempt or the closing handshake finish.
        std::chrono::milliseconds stop_grace{1000};
        // How long the thread that asks for the stop waits for the loop to end.
        std::chrono::milliseconds stop_wait{2000};
    };

    struct Settings
    {
        QUrl uri;
        QString token; // kept out of every line printed
        Timing timing;
        std::function<void(const QString&)> console;
        ThreadEvent* ready = nullptr;
    };

    LiveConnection();
    ~LiveConnection() override;

    // The first connection attempt; called on the client's thread.
    void begin(Settings settings);
    // A text to send.
    void enqueue(QByteArray text);
    // Sets the stop flag and ends the loop: an open connection is closed, an attempt
    // gets `stop_grace` to finish, the pause ends at once.
    void request_stop();

signals:
    // The loop has ended and printed its last line.
    void ended();
    void status_changed(const LiveStatus& status);
    // The service says a reader fetched the text `id` at `at` (a read receipt).
    void text_read(const QString& id, const QDateTime& at);

private:
    enum class State { Idle, Connecting, Connected, Sending, Closing, Pausing, Ended };

    void _connect();
    void _on_connected();
    void _on_message(const QString& message);
    void _send_next();
    void _on_bytes_written(qint64 bytes);
    void _on_socket_ended();
    void _on_open_timeout();
    void _on_close_timeout();
    void _on_ping_due();
    void _on_silence();
    void _alive();
    void _fail(const QString& line);
    void _close();
    void _end();
    void _drop_socket();
    void _print(const QString& line) const;
    void _set_state(LiveStatus::State state);
    void _set_refused(qint64 size);
    QString _redact(QString text) const;

    Settings _settings;
    State _state = State::Idle;
    std::optional<QByteArray> _waiting;
    std::optional<QByteArray> _in_flight;
    std::optional<QByteArray> _last_sent;
    qint64 _refused_from = 0; // texts of this size and more are too large for the service; 0: no limit known
    LiveStatus _status;
    QDateTime _previous_delivery; // before the last one, which the service may still refuse
    bool _stop_event = false;
    QWebSocket* _socket = nullptr;
    bool _request_written = false; // the handshake went out, so the TCP connection stood
    qint64 _unwritten = 0;         // of the text frame being sent
    qint64 _control_unwritten = 0; // of pings queued before it
    // Children, so that they move to the client's thread with the connection.
    QTimer _pause_timer{this};
    QTimer _open_timer{this};
    QTimer _close_timer{this};
    QTimer _ping_timer{this};
    QTimer _silence_timer{this};
};
