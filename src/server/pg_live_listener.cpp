/*
 * Runs a loop on one thread that connects, issues LISTEN, catches up, and then alternates between
 * reading announcements, fetching the texts they name and sleeping in poll(). The connection is
 * used by that thread alone, so no lock guards it. The watched users and their fetched versions
 * are shared with callers under _mutex, which is not held during a query or a callback. stop()
 * reaches the thread through a flag and an eventfd.
 */
#include "server/pg_live_listener.h"

#include "server/service_database.h"

#include <QtEndian>

#include <libpq-fe.h>

#include <charconv>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// The whole text must be one number: "12x", an empty text or a value beyond 64 bits gives -1.
// Callers take negative values as malformed.
qint64 number_in(std::string_view text)
{
    qint64 value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : -1;
}

} // namespace

PgLiveListener::PgLiveListener(std::string uri, std::string instance)
    : _uri(std::move(uri)), _instance(std::move(instance)), _wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

PgLiveListener::~PgLiveListener()
{
    stop();
    if (_wake >= 0)
        ::close(_wake);
}

void PgLiveListener::start()
{
    // _ended is set under its mutex as the thread's last act, so that stop() can wait with a time
    // limit, which join() does not offer.
    _thread = std::thread([this] {
        _run();
        const std::lock_guard lock(_end_mutex);
        _ended = true;
        _end_changed.notify_all();
    });
}

bool PgLiveListener::stop(std::chrono::milliseconds wait)
{
    // The flag goes up before the write: a thread woken first could empty the eventfd, see no stop
    // and sleep again without limit.
    _stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(_wake, &one, sizeof one);
    // Never started, or joined by an earlier stop(): nothing to wait for.
    if (!_thread.joinable())
        return true;
    std::unique_lock lock(_end_mutex);
    if (!_end_changed.wait_for(lock, wait, [this] { return _ended; }))
        return false;
    lock.unlock();
    _thread.join();
    return true;
}

void PgLiveListener::watch(qint64 user_id)
{
    const std::lock_guard lock(_mutex);
    _watched.insert(user_id);
}

void PgLiveListener::unwatch(qint64 user_id)
{
    // Forgetting the version too makes a user watched again later count as never fetched.
    const std::lock_guard lock(_mutex);
    _watched.erase(user_id);
    _fetched.erase(user_id);
}

void PgLiveListener::_wait(int socket, int pause_ms)
{
    pollfd waits[2] = {{_wake, POLLIN, 0}, {socket, POLLIN, 0}};
    ::poll(waits, socket >= 0 ? 2 : 1, pause_ms);
    // Reading resets the eventfd's counter, without which each later poll() would return at once.
    // The descriptor is non-blocking, so this returns even when nobody wrote.
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(_wake, &count, sizeof count);
}

bool PgLiveListener::_connect()
{
    if (_pg.connect(_uri))
        return false;
    const std::string listen = std::string("LISTEN ") + ServiceDatabase::LIVE_CHANNEL;
    if (!_pg.exec(listen.c_str())) {
        // Closed, so that _run() sees no connection and tries again rather than waiting on one
        // that hears nothing.
        _pg.disconnect();
        return false;
    }
    return true;
}

void PgLiveListener::_run()
{
    int pause_ms = 0;
    while (!_stopping) {
        if (!_pg.connected()) {
            _listening = false;
            if (!_connect()) {
                // Failures in a row pause 250, 500, 1000, 2000, 4000 and then 8000 ms.
                pause_ms = std::clamp(2 * pause_ms, 250, 8000);
                _wait(-1, pause_ms);
                continue;
            }
            pause_ms = 0;
            // Whatever was announced while nobody listened: the newest text of every
            // watched user, which pages take only when it is newer than theirs.
            std::set<qint64> watched;
            {
                const std::lock_guard lock(_mutex);
                watched = _watched;
                _fetched.clear();
            }
            // LISTEN is already in force here, so a text stored during this query is still
            // announced afterwards.
            _fetch(watched);
            _listening = _pg.connected();
        }
        std::map<qint64, qint64> wanted;
        _take_announcements(wanted);
        std::set<qint64> users;
        {
            const std::lock_guard lock(_mutex);
            for (const auto& [user_id, version] : wanted) {
                // With version 7 fetched, an announcement of 7 or less costs no query; 8 does.
                const auto fetched = _fetched.find(user_id);
                if (_watched.count(user_id) && (fetched == _fetched.end() || fetched->second < version))
                    users.insert(user_id);
            }
        }
        if (!users.empty()) {
            _fetch(users);
            continue; // what arrived meanwhile is read before waiting
        }
        _wait(_pg.socket(), -1);
        if (!_pg.consume_input())
            _pg.disconnect();
    }
    _listening = false;
}

void PgLiveListener::_take_announcements(std::map<qint64, qint64>& wanted)
{
    while (const std::optional<std::string> payload = _pg.next_notification()) {
        const std::string_view text = *payload;
        // Split from the right: "42:7:b2" gives the head "42:7" and the instance "b2". An
        // instance's name must therefore hold no colon.
        const std::size_t last = text.rfind(':');
        if (last == std::string_view::npos || text.substr(last + 1) == _instance)
            continue; // this instance's own, whose pages have it already
        const std::string_view head = text.substr(0, last);
        if (head.starts_with("read:")) {
            // "read:<user>:<id>:<time>"; the time holds colons of its own.
            const std::string_view rest = head.substr(5);
            const std::size_t first = rest.find(':');
            // A missing first colon is passed on as npos, since npos + 1 would wrap to 0. For
            // "42:9:10:30:00" the colons at 2 and 4 give the id "9" and the time "10:30:00".
            const std::size_t second = first == std::string_view::npos ? first : rest.find(':', first + 1);
            const qint64 user_id = number_in(rest.substr(0, first));
            if (user_id >= 0 && second != std::string_view::npos && on_read)
                on_read(user_id, std::string(rest.substr(first + 1, second - first - 1)), std::string(rest.substr(second + 1)));
            continue;
        }
        if (head.starts_with("close:")) {
            const qint64 user_id = number_in(head.substr(6));
            if (user_id >= 0 && on_close_pages)
                on_close_pages(user_id);
            continue;
        }
        const std::size_t colon = head.find(':');
        const qint64 user_id = number_in(head.substr(0, colon));
        const qint64 version = colon == std::string_view::npos ? -1 : number_in(head.substr(colon + 1));
        if (user_id >= 0 && version >= 0)
            wanted[user_id] = std::max(wanted[user_id], version);
    }
}

void PgLiveListener::_fetch(const std::set<qint64>& users)
{
    if (users.empty())
        return;
    std::string ids = "{";
    for (const qint64 user_id : users)
        ids += std::to_string(user_id) + ',';
    // The last comma becomes the closing brace: users 3 and 5 give "{3,5}". An empty set has no
    // comma to replace, hence the early return.
    ids.back() = '}';
    const auto result = _pg.exec("SELECT user_id, version, text, updated_at FROM live_texts WHERE user_id = ANY($1::bigint[])",
                                 {PgConnection::Param::text(ids)}, true);
    if (!result)
        return; // a broken connection is closed by exec() and opened again by _run()
    const PGresult* rows = result->get();
    for (int row = 0; row < PQntuples(rows); ++row) {
        if (PQgetlength(rows, row, 0) != 8 || PQgetlength(rows, row, 1) != 8)
            continue;
        const qint64 user_id = qFromBigEndian<qint64>(PQgetvalue(rows, row, 0));
        Bytes bytes(std::string_view(PQgetvalue(rows, row, 2), std::size_t(PQgetlength(rows, row, 2))));
        LiveText live{keep ? keep(std::move(bytes)) : std::make_shared<const Bytes>(std::move(bytes)),
                      std::string(PQgetvalue(rows, row, 3), std::size_t(PQgetlength(rows, row, 3))),
                      qFromBigEndian<qint64>(PQgetvalue(rows, row, 1)), {}};
        {
            const std::lock_guard lock(_mutex);
            // Asked again because unwatch() may have come during the query. The lock ends before
            // on_text, so that the callback may call watch() or unwatch().
            if (!_watched.count(user_id))
                continue;
            _fetched[user_id] = std::max(_fetched[user_id], live.version);
        }
        if (on_text)
            on_text(user_id, std::move(live));
    }
}
