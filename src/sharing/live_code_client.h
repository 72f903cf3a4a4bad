#pragma once

#include "sharing/live_connection.h"
#include "sharing/thread_event.h"

#include <QByteArray>
#include <QMutex>
#include <QThread>

#include <functional>

// The background client of live sharing: one WebSocket connection to the service's
// live endpoint, on a thread and event loop of its own, that sends each combined code
// text it is handed as one text message, and after a failure waits and connects
// again. The GUI thread only hands texts over, asks it to stop, and waits on
// `is_ready`; all socket work happens on the client's thread (see LiveConnection).
class LiveCodeClient : public QThread
{
    Q_OBJECT

public:
    // `websocket_url` is the service's live endpoint; "?receipts=1&token=" and `token`
    // follow it (receipts: the service tells when a reader fetched a text).
    LiveCodeClient(const QString& token, const QString& websocket_url, QObject* parent = nullptr);
    // Must not be called while the thread runs: stop it first, and let a thread that
    // is still ending delete its client when it finishes (see release_when_finished).
    ~LiveCodeClient() override;

    // Hands a copy of `text` (UTF-8) to the client's thread; dropped when the thread
    // does not run. Never blocks. Only the newest text waits: one handed over while
    // another waits replaces it.
    void send_code(const QByteArray& text);
    // Asks the loop to end and waits for the thread at most `timing.stop_wait`. An
    // open connection is closed normally; the loop ends within about `timing.stop_grace`.
    void stop();
    // Deletes a stopped client once its thread has ended; at once when it has.
    static void release_when_finished(LiveCodeClient* client);

    // Set while a connection is open.
    ThreadEvent is_ready;

    // Settings to change before `start`.
    std::function<void(const QString&)> console; // one line each; standard output by default
    LiveConnection::Timing timing;

signals:
    // The connection's state changed; delivered on the thread that owns the client.
    void status_changed(const LiveStatus& status);
    // A reader fetched the text `id` at `at`; delivered on the thread that owns the client.
    void text_read(const QString& id, const QDateTime& at);

protected:
    void run() override;

private:
    // Runs `action` on the client's thread, in posting order; nothing once it ended.
    void _post(std::function<void(LiveConnection&)> action);

    QString _token;
    QUrl _ws_uri;
    QMutex _connection_mutex; // guards the pointer, not the connection
    LiveConnection* _connection = nullptr;
};
