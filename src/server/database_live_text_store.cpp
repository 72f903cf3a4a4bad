#include "server/database_live_text_store.h"

#include "server/database_pool.h"
#include "server/service_database.h"
#include "server/text_budget.h"

#include <QDebug>


namespace {

constexpr auto FIRST_PAUSE = std::chrono::milliseconds(1000);
constexpr auto LAST_PAUSE = std::chrono::milliseconds(30'000);

} // namespace

DatabaseLiveTextStore::DatabaseLiveTextStore(QString address, DatabasePool& pool, std::chrono::milliseconds delay,
                                             TextBudget* budget, std::string announcer, std::size_t chunk_bytes)
    : _address(std::move(address)), _pool(pool), _throttled(!ServiceDatabase::is_postgres_address(_address)),
      _announcer(std::move(announcer)), _delay(delay), _chunk_bytes(std::max<std::size_t>(chunk_bytes, 1)), _budget(budget)
{
    log = [](const QString& line) { qWarning("%s", qPrintable(line)); };
    _thread = std::thread([this] { _run(); });
}

DatabaseLiveTextStore::~DatabaseLiveTextStore()
{
    stop(std::chrono::hours(24));
}

std::size_t DatabaseLiveTextStore::stop(std::chrono::milliseconds wait, bool* stuck, std::chrono::milliseconds stalled)
{
    std::unique_lock lock(_mutex);
    _stopping = true;
    _changed.notify_all();
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + wait;
    for (;;) {
        const auto given_up = std::min(deadline, std::max(started, _progress_at) + stalled);
        if (_ended || std::chrono::steady_clock::now() >= given_up)
            break;
        _changed.wait_until(lock, given_up);
    }
    const bool ended = _ended;
    _given_up = !ended; // the writer ends after the transaction it is in
    const std::size_t left = _pending.size() + _writing;
    if (stuck)
        *stuck = !ended;
    lock.unlock();
    if (ended && _thread.joinable())
        _thread.join();
    return left;
}

// Only the first text of a batch wakes the writer; the others wait for it.
void DatabaseLiveTextStore::store(qint64 user_id, const LiveText& text)
{
    bool first;
    {
        const std::lock_guard lock(_mutex);
        if (_stopping)
            return;
        first = _pending.empty();
        _pending[user_id] = text;
    }
    if (first)
        _changed.notify_all();
}

// The text becomes shared bytes on the worker, charged as kept: the network thread
// only hands it on.
void DatabaseLiveTextStore::load(qint64 user_id, qint64 known_version, Loaded done)
{
    TextBudget* budget = _budget;
    auto read = [user_id, known_version, budget](ServiceDatabase& db) -> DbResult<LiveText> {
        DbResult<StoredText> stored = db.live_text(user_id, known_version);
        if (!stored)
            return DbResult<LiveText>::fail(stored.status(), stored.error());
        if (stored->unchanged)
            return LiveText{nullptr, std::move(stored->updated_at), stored->version, {}};
        Bytes bytes(stored->text);
        stored->text = {};
        TextBytes text = budget ? budget->keep(std::move(bytes)) : std::make_shared<const Bytes>(std::move(bytes));
        return LiveText{std::move(text), std::move(stored->updated_at), stored->version, {}};
    };
    auto answer = std::make_shared<Loaded>(std::move(done));
    if (!_pool.call<DbResult<LiveText>>(std::move(read), [answer](DbResult<LiveText> text) { (*answer)(std::move(text)); }))
        (*answer)(DbResult<LiveText>::fail(DbStatus::Unavailable, QStringLiteral("The database is busy.")));
}

bool DatabaseLiveTextStore::flush(std::chrono::milliseconds wait)
{
    std::unique_lock lock(_mutex);
    _flush_asked = true;
    _changed.notify_all();
    return _changed.wait_for(lock, wait, [this] { return (_pending.empty() && _writing == 0) || _ended; }) &&
           _pending.empty() && _writing == 0;
}

void DatabaseLiveTextStore::_run()
{
    // The writer keeps the process's priority: one with a lower one could not get
    // going again once the machine is busy, and a stop would give up on texts the
    // database could take. The pause after each batch keeps it a background task.
    ServiceDatabase db;
    const auto open = [this, &db] {
        if (db.is_open())
            return true;
        if (const auto error = db.open(_address)) {
            log(QStringLiteral("Live texts cannot be stored yet: %1").arg(*error));
            return false;
        }
        // SQLite: live texts are replaced every few seconds and sent again by the client
        // after a reconnect; waiting for the disk at every checkpoint (fsync) stalls the
        // machine for no gain. A clean stop still writes everything. PostgreSQL keeps its
        // commits durable: a database that restarts under running instances must not lose
        // a text that no client will send again.
        db.set_synchronous(false);
        return true;
    };

    auto next_write = std::chrono::steady_clock::now();
    auto pause = std::chrono::milliseconds(0);
    std::unique_lock lock(_mutex);
    for (;;) {
        _changed.wait(lock, [this] { return !_pending.empty() || _stopping; });
        if (_pending.empty() && _stopping)
            break;
        // Gather what arrives within the delay, unless asked to hurry; after a failure,
        // wait out the pause even then (but not when stopping).
        const auto now = std::chrono::steady_clock::now();
        if (pause.count() > 0)
            _changed.wait_until(lock, next_write, [this] { return _stopping; });
        else
            _changed.wait_until(lock, std::max(next_write, now + _delay), [this] { return _flush_asked || _stopping; });
        std::map<qint64, LiveText> batch = std::exchange(_pending, {});
        _writing = batch.size();
        lock.unlock();

        const auto started = std::chrono::steady_clock::now();
        const Written written = open() ? _write(batch, db) : Written::Unavailable;
        const auto took = std::chrono::steady_clock::now() - started;

        lock.lock();
        _writing = 0;
        if (written == Written::Unavailable) {
            // Kept, unless a newer text came meanwhile, for a try after a growing pause.
            for (auto& [user_id, text] : batch)
                _pending.try_emplace(user_id, std::move(text));
            pause = std::clamp(pause * 2, FIRST_PAUSE, LAST_PAUSE);
            next_write = std::chrono::steady_clock::now() + pause;
            if (_stopping)
                break;
        } else {
            pause = std::chrono::milliseconds(0);
            next_write = std::chrono::steady_clock::now() + (_throttled ? 4 * took : std::chrono::steady_clock::duration::zero());
        }
        if (_pending.empty())
            _flush_asked = false;
        _changed.notify_all();
    }
    _ended = true;
    _changed.notify_all();
}

// In transactions of about `_chunk_bytes`, letting go of each text once it is written: the
// texts of a batch are often replaced meanwhile, and then this was their last holder.
// What could not be written for want of the database stays in `batch`.
DatabaseLiveTextStore::Written DatabaseLiveTextStore::_write(std::map<qint64, LiveText>& batch, ServiceDatabase& db)
{
    while (!batch.empty()) {
        if (_given_up)
            return Written::Unavailable;
        std::vector<std::pair<qint64, LiveText>> chunk;
        std::size_t bytes = 0;
        while (!batch.empty() && (chunk.empty() || bytes < _chunk_bytes)) {
            auto node = batch.extract(batch.begin());
            bytes += node.mapped().text->size();
            chunk.emplace_back(node.key(), std::move(node.mapped()));
        }
        if (before_write)
            before_write();
        if (_budget)
            _budget->charge(2 * bytes);
        DbStatus status = db.store_live_texts(chunk, _announcer);
        if (status == DbStatus::Ok)
            _stored(chunk);
        else if (status != DbStatus::Unavailable) // refused: each on its own, so that one bad text drops alone
            status = _write_each(chunk, batch, db) == Written::All ? DbStatus::Ok : DbStatus::Unavailable;
        if (_budget)
            _budget->release(2 * bytes);
        if (status == DbStatus::Unavailable) {
            for (auto& [user_id, text] : chunk)
                batch.emplace(user_id, std::move(text));
            return Written::Unavailable;
        }
    }
    return Written::All;
}

// One text at a time: those the database refuses are dropped; when the database goes
// away, the texts not written yet go back to `batch` (and `chunk` is emptied).
DatabaseLiveTextStore::Written DatabaseLiveTextStore::_write_each(std::vector<std::pair<qint64, LiveText>>& chunk,
                                                                 std::map<qint64, LiveText>& batch, ServiceDatabase& db)
{
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        std::vector<std::pair<qint64, LiveText>> one{std::move(chunk[i])};
        const DbStatus status = db.store_live_texts(one, _announcer);
        if (status == DbStatus::Ok) {
            _stored(one);
            continue;
        }
        if (status == DbStatus::Unavailable) {
            batch.emplace(one[0].first, std::move(one[0].second));
            for (std::size_t rest = i + 1; rest < chunk.size(); ++rest)
                batch.emplace(chunk[rest].first, std::move(chunk[rest].second));
            chunk.clear();
            return Written::Unavailable;
        }
        // Never the text itself, nor the database's words about it, which may quote it.
        log(QStringLiteral("The live text of user %1 (%2 bytes) was refused by the database and dropped.")
                .arg(one[0].first)
                .arg(one[0].second.text->size()));
        if (on_refused)
            on_refused(one[0].first, one[0].second.text,
                       QStringLiteral("The service could not store the code you shared last. Share again after your "
                                      "next change."));
        TextBudget::settle(one[0].second.text);
    }
    chunk.clear();
    return Written::All;
}

void DatabaseLiveTextStore::_stored(const std::vector<std::pair<qint64, LiveText>>& texts)
{
    {
        const std::lock_guard lock(_mutex);
        _progress_at = std::chrono::steady_clock::now();
        _changed.notify_all();
    }
    if (!on_stored)
        return;
    for (const auto& [user_id, text] : texts)
        on_stored(user_id, text);
}
