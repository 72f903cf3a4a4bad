/*
 * Turns changes on disk into texts handed to a live client. A change starts two timers, and
 * whichever fires first leads through _refresh_if_changed and _send_current to _build, which
 * assembles the text and asks the guard about each file's findings, and then to _hand_over. A call
 * of refresh takes the same path but skips the comparison with the last text. While an answer
 * about secrets is pending, _send_current returns at once. Each snapshot that _build begins in the
 * store ends in either a commit or an abandon.
 */
#include "sharing/live_sharing.h"

#include "sharing/combined_code_text.h"
#include "sharing/console_line.h"
#include "sharing/live_code_client.h"
#include "sharing/shared_tree_watcher.h"
#include "engine/snapshot_store.h"

#include <QUrl>

LiveSharing::LiveSharing(QString root, const PathVisibility& visibility, QObject* parent)
    : QObject(parent), console(print_console_line), snapshot_folder(SnapshotStore::default_folder()),
      _root(std::move(root)), _visibility(visibility)
{
    _quiet_timer.setSingleShot(true);
    _burst_timer.setSingleShot(true);
    connect(&_quiet_timer, &QTimer::timeout, this, &LiveSharing::_refresh_if_changed);
    connect(&_burst_timer, &QTimer::timeout, this, &LiveSharing::_refresh_if_changed);
    _not_ready_timer.setSingleShot(true);
    // The state is checked again when the timer fires, because the connection may have come up, or
    // the client's thread ended, since the text was handed over.
    connect(&_not_ready_timer, &QTimer::timeout, this, [this] {
        if (is_running() && !_client->is_ready.is_set())
            console(QStringLiteral("Cannot send live update: WebSocket client is not ready."));
    });
}

LiveSharing::~LiveSharing()
{
    stop();
}

void LiveSharing::start(const QString& token, const QString& websocket_url)
{
    if (is_running())
        return;
    // The client's thread can have ended by itself while _client still points to it. This clears
    // that leftover, so the new client does not overwrite a pointer nobody would release.
    stop();
    _client = new LiveCodeClient(token, websocket_url);
    _client->console = console;
    _client->timing = timing;
    connect(_client, &LiveCodeClient::status_changed, this, &LiveSharing::_set_status);
    connect(_client, &LiveCodeClient::text_read, this, &LiveSharing::_on_text_read);
    _client->start();
    // The store is created once and survives later stops and starts of this object.
    if (!snapshot_folder.isEmpty() && !_store) {
        _store = std::make_unique<SnapshotStore>(_root, snapshot_folder);
        _store->console = console;
    }
    _watcher = std::make_unique<SharedTreeWatcher>(_root, _visibility);
    _watcher->console = console;
    _watcher->rescan_interval = rescan_interval;
    _watcher->watch_limit = watch_limit;
    connect(_watcher.get(), &SharedTreeWatcher::changed, this, &LiveSharing::_on_tree_changed);
    _watcher->rewatch();
    // A new client has been given no text yet, so the comparison must not hold back one that
    // equals what the previous client got.
    _last_handed.clear();
    _awaiting_answer = false;
}

// A client still ending after its stop time deletes itself once its thread is done.
void LiveSharing::stop()
{
    // A deadline of 0 has already expired, so the wait for the thread returns at once with its
    // current state.
    stop_and_wait(QDeadlineTimer(0));
}

bool LiveSharing::stop_and_wait(QDeadlineTimer deadline)
{
    _quiet_timer.stop();
    _burst_timer.stop();
    _not_ready_timer.stop();
    _watcher.reset();
    // The member is cleared first, so is_running and client() no longer offer this client while it
    // is being shut down.
    LiveCodeClient* client = std::exchange(_client, nullptr);
    if (!client)
        return true;
    // Disconnecting before the stop keeps late status or read signals of the old client from
    // reaching this object and overwriting the plain status set below.
    client->disconnect(this);
    client->stop();
    const bool ended = client->wait(deadline);
    // This must follow the wait, since the client may be deleted from here on and the local
    // pointer is not used again.
    LiveCodeClient::release_when_finished(client);
    _set_status(LiveStatus());
    return ended;
}

void LiveSharing::_on_text_read(const QString& id, const QDateTime& at)
{
    // The snapshot is marked before the signal goes out, so a listener that looks at the store
    // finds the read already recorded.
    if (_store)
        _store->mark_read(id, at);
    emit text_read(id, at);
}

void LiveSharing::_set_status(const LiveStatus& status)
{
    if (status == _status)
        return;
    _status = status;
    emit status_changed(_status);
}

bool LiveSharing::is_running() const
{
    return _client && _client->isRunning();
}

QByteArray LiveSharing::combined_code() const
{
    // No filter is passed, so the guard is not asked, the flagged paths stay as they are and no
    // snapshot is touched.
    return CombinedCodeText::build(_root, _visibility, {}, max_file_bytes);
}

void LiveSharing::refresh()
{
    if (!is_running())
        return;
    _quiet_timer.stop();
    _burst_timer.stop();
    _send_current(false);
}

void LiveSharing::update_marks()
{
    if (is_running())
        return; // its refreshes keep them
    QSet<QString> flagged;
    CombinedCodeText::build(_root, _visibility, [&](const SharedFile& file) {
        for (const SecretFinding& finding : _guard.findings(file))
            flagged.insert(finding.path);
        return false; // only the findings are wanted, not the text
    }, max_file_bytes);
    if (flagged != _flagged) {
        _flagged = std::move(flagged);
        emit flagged_paths_changed();
    }
}

// The text of the shared files, without those that hold findings not allowed; `blocked`
// gets those findings.
QByteArray LiveSharing::_build(std::vector<SecretFinding>& blocked)
{
    QSet<QString> flagged;
    if (_store)
        _store->begin();
    const QByteArray text = CombinedCodeText::build(_root, _visibility, [&](const SharedFile& file) {
        bool allowed = true;
        // The loop goes on after the first finding that is not allowed, so the user is asked about
        // all findings of the file at once. Allowed findings are flagged too, but do not keep the
        // file out.
        for (const SecretFinding& finding : _guard.findings(file)) {
            flagged.insert(finding.path);
            if (!_guard.is_allowed(finding)) {
                allowed = false;
                blocked.push_back(finding);
            }
        }
        // Only files that are let through and whose content is shown go into the snapshot, so it
        // does not record withheld text as readable.
        if (allowed && file.content_shown && _store)
            _store->add_file(QString::fromUtf8(file.path), file.content);
        return allowed;
    }, max_file_bytes);
    if (flagged != _flagged) {
        _flagged = std::move(flagged);
        emit flagged_paths_changed();
    }
    return text;
}

// While the user is asked, nothing is sent: the answer's own refresh covers whatever
// changed meanwhile.
void LiveSharing::_send_current(bool only_if_changed)
{
    if (_awaiting_answer)
        return;
    std::vector<SecretFinding> blocked;
    const QByteArray text = _build(blocked);
    if (!blocked.empty()) {
        if (!leave_out_secrets) {
            if (_store)
                _store->abandon();
            // The flag and the findings are set before the signal, because answer_secrets ignores
            // a call while the flag is off and allows exactly what _blocked holds.
            _awaiting_answer = true;
            _blocked = std::move(blocked);
            emit secrets_found(_blocked);
            return;
        }
        emit secrets_left_out(blocked);
    }
    // A forced refresh hands over even an equal text; one caused by a disk change drops it
    // together with the snapshot begun for it.
    if (!only_if_changed || text != _last_handed)
        _hand_over(text);
    else if (_store)
        _store->abandon();
}

void LiveSharing::answer_secrets(SecretAnswer answer)
{
    if (!_awaiting_answer)
        return;
    // The flag has to fall before refresh, which would otherwise return without sending. After
    // Unshared the guard learns nothing, so findings in files that are still shared are raised
    // again.
    _awaiting_answer = false;
    if (answer == SecretAnswer::ShareAnyway)
        _guard.allow(_blocked);
    _blocked.clear();
    watch_shared_paths();
    refresh();
}

void LiveSharing::watch_shared_paths()
{
    if (_watcher)
        _watcher->rewatch();
}

void LiveSharing::_on_tree_changed()
{
    // Each change restarts the quiet timer, while the burst timer keeps running from the first
    // one. With changes every 100 ms and the default times, the 200 ms of quiet are never reached,
    // and the burst timer refreshes 1000 ms after the first change.
    _quiet_timer.start(quiet_time);
    if (!_burst_timer.isActive())
        _burst_timer.start(max_delay);
}

void LiveSharing::_refresh_if_changed()
{
    // Stopping both keeps the timer that did not fire from causing a second refresh for the same
    // changes.
    _quiet_timer.stop();
    _burst_timer.stop();
    if (!is_running())
        return;
    _send_current(true);
}

// A client that is not connected keeps the text and sends it once it is, so the
// refresh never waits for the connection.
void LiveSharing::_hand_over(const QByteArray& text)
{
    if (_client->is_ready.is_set())
        console(QStringLiteral("Change detected. Sending updated code to live client."));
    else if (!_not_ready_timer.isActive())
        _not_ready_timer.start(not_ready_after);
    _last_handed = text;
    // The snapshot is committed before the text is sent, so it exists by the time a reader can be
    // reported for it.
    if (_store)
        _store->commit(text);
    _client->send_code(text);
    emit handed_over(text);
}

// The service's own link when it gives one that a browser can open; otherwise the
// page by name, as services without private links serve it. Without a user name the
// link leads to the service's home page.
QString LiveSharing::page_url(const QString& public_url, const QJsonObject& user)
{
    // A missing or non-text live_url becomes an empty string, which is not a valid URL and so
    // leads to the fallback.
    const QUrl live_url(user.value(QStringLiteral("live_url")).toString(), QUrl::StrictMode);
    if (live_url.isValid() && !live_url.host().isEmpty() &&
        (live_url.scheme() == QLatin1String("http") || live_url.scheme() == QLatin1String("https")))
        return live_url.toString();
    return public_url + QLatin1Char('/') + user.value(QStringLiteral("username")).toString();
}
