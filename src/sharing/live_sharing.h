#pragma once

#include "sharing/combined_code_text.h"
#include "sharing/live_connection.h"
#include "sharing/live_status.h"
#include "sharing/secret_guard.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QDeadlineTimer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class LiveCodeClient;
class PathVisibility;
class SharedTreeWatcher;
class SnapshotStore;

// Live sharing of one project, without widgets: the live client, the refreshes of the
// live text, and the watch on the shared files that makes the text follow the disk.
// A change on disk refreshes the text once the tree has been quiet for `quiet_time`,
// and at least every `max_delay` while changes keep coming; such a refresh hands the
// text over only when it differs from the last one handed over. The main window and
// `zozir share` drive it; everything runs on the thread that owns it.
//
// Every text handed to the page is kept as a snapshot of what the AI may read (see
// SnapshotStore), and marked read when the service reports that a reader fetched it.
//
// No likely secret leaves without the user's word: a text holding findings that were
// not allowed is not sent. Then either `secrets_found` asks, and nothing is sent until
// `answer_secrets`, or, with `leave_out_secrets`, the files holding them are left out
// and `secrets_left_out` tells which.
class LiveSharing : public QObject
{
    Q_OBJECT

public:
    // `visibility` must outlive this object; it is read at every refresh and event.
    LiveSharing(QString root, const PathVisibility& visibility, QObject* parent = nullptr);
    ~LiveSharing() override;

    // Settings to change before `start`.
    std::function<void(const QString&)> console; // standard output by default
    LiveConnection::Timing timing;
    std::chrono::milliseconds quiet_time{200};
    std::chrono::milliseconds max_delay{1000};
    std::chrono::milliseconds rescan_interval{2000};
    // How long a handed-over text may wait for the connection before the console says
    // that it cannot go out yet: a first connection takes a moment and is no fault.
    std::chrono::milliseconds not_ready_after{5000};
    std::optional<int> watch_limit; // below the system's, for tests
    bool leave_out_secrets = false;
    qint64 max_file_bytes = CombinedCodeText::DEFAULT_MAX_FILE_BYTES;
    // Where the snapshots of what the AI read are kept; none when empty.
    QString snapshot_folder;

    // Starts a client with `token` and the watch, unless a client runs already.
    void start(const QString& token, const QString& websocket_url);
    // Stops the watch and the client, waiting for it at most its stop time.
    void stop();
    // The same, then waits for the client's thread to end, until `deadline`: a process
    // about to exit must not end while that thread still runs. False when it still does.
    bool stop_and_wait(QDeadlineTimer deadline);
    // A client exists and its thread runs.
    bool is_running() const;
    LiveCodeClient* client() const { return _client; }
    SharedTreeWatcher* watcher() const { return _watcher.get(); }

    // Prints the refresh's line and hands the current text over, even when unchanged or
    // empty (the page then shows that nothing is shared); nothing unless running. A
    // client that is not connected yet sends it once it is.
    void refresh();
    // Watches what is shared now; after the shared set changed.
    void watch_shared_paths();
    QByteArray combined_code() const;

    enum class SecretAnswer { ShareAnyway, Unshared };
    // After `secrets_found`: share them for this object's life, or (once the caller has
    // unshared their files) go on without them. Either way the refresh goes on.
    void answer_secrets(SecretAnswer answer);
    bool is_awaiting_answer() const { return _awaiting_answer; }
    SecretGuard& guard() { return _guard; }
    // Looks at the shared files for findings again without sending anything: while Live
    // is off no refresh does, and the explorer's marks are to stay true.
    void update_marks();
    // Shared files whose text held findings at the last refresh, allowed or not.
    const QSet<QString>& flagged_paths() const { return _flagged; }
    // Where the connection stands and when the page last got the code.
    const LiveStatus& status() const { return _status; }

    // The address of the user's live page: the user record's `live_url` when it is an
    // http or https URL, else the public URL, "/" and the user name.
    static QString page_url(const QString& public_url, const QJsonObject& user);

signals:
    // A text went to the client.
    void handed_over(const QByteArray& text);
    // A refresh held back its text for these findings; answer with `answer_secrets`.
    void secrets_found(const std::vector<SecretFinding>& findings);
    // With `leave_out_secrets`: the text went out without the files of these findings.
    void secrets_left_out(const std::vector<SecretFinding>& findings);
    void flagged_paths_changed();
    void status_changed(const LiveStatus& status);
    // A reader fetched the text `id` (an id of a text handed over) at `at`.
    void text_read(const QString& id, const QDateTime& at);

private:
    void _on_tree_changed();
    void _refresh_if_changed();
    void _send_current(bool only_if_changed);
    QByteArray _build(std::vector<SecretFinding>& blocked);
    void _hand_over(const QByteArray& text);
    void _set_status(const LiveStatus& status);
    void _on_text_read(const QString& id, const QDateTime& at);

    QString _root;
    const PathVisibility& _visibility;
    LiveCodeClient* _client = nullptr;
    std::unique_ptr<SharedTreeWatcher> _watcher;
    QTimer _quiet_timer;
    QTimer _burst_timer;
    QTimer _not_ready_timer;
    QByteArray _last_handed;
    SecretGuard _guard;
    QSet<QString> _flagged;
    std::vector<SecretFinding> _blocked;
    bool _awaiting_answer = false;
    LiveStatus _status;
    std::unique_ptr<SnapshotStore> _store;
};
