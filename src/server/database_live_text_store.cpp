#include "server/database_live_text_store.h"

#include "server/service_database.h"
#include "server/text_budget.h"

#include <QDebug>

#include <sys/resource.h>

DatabaseLiveTextStore::DatabaseLiveTextStore(ServiceDatabase& reader, std::chrono::milliseconds delay, TextBudget* budget,
                                             std::string announcer)
    : _reader(reader), _address(reader.address()), _throttled(!reader.is_postgres()), _announcer(std::move(announcer)),
      _delay(delay), _budget(budget), _thread([this] { _run(); })
{
}

DatabaseLiveTextStore::~DatabaseLiveTextStore()
{
    stop();
}

void DatabaseLiveTextStore::stop()
{
    {
        const std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _changed.notify_all();
    if (_thread.joinable())
        _thread.join();
}

// Only the first text of a batch wakes the writer; the others wait for it.
void DatabaseLiveTextStore::store(qint64 user_id, const LiveText& text)
{
    bool first;
    {
        const std::lock_guard lock(_mutex);
        first = _pending.empty();
        _pending[user_id] = text;
    }
    if (first)
        _changed.notify_all();
}

std::optional<StoredText> DatabaseLiveTextStore::load(qint64 user_id)
{
    return _reader.live_text(user_id);
}

void DatabaseLiveTextStore::flush()
{
    std::unique_lock lock(_mutex);
    _flush_asked = true;
    _changed.notify_all();
    _changed.wait(lock, [this] { return (_pending.empty() && _writing == 0) || _stopping; });
}

void DatabaseLiveTextStore::_run()
{
    // Storing in SQLite is background work: the network thread, which delivers texts to
    // live pages, goes first. Linux applies nice values per thread. With PostgreSQL,
    // pages get a text once it is stored, so storing is on their way.
    if (_throttled)
        ::setpriority(PRIO_PROCESS, 0, 10);
    ServiceDatabase db;
    if (const auto error = db.open(_address))
        qWarning("Live texts cannot be stored: %s", qPrintable(*error));
    // SQLite: live texts are replaced every few seconds and sent again by the client
    // after a reconnect; waiting for the disk at every checkpoint (fsync) stalls the
    // machine for no gain. A clean stop still writes everything. PostgreSQL keeps its
    // commits durable: a database that restarts under running instances must not lose
    // a text that no client will send again.
    db.set_synchronous(false);

    auto next_write = std::chrono::steady_clock::now();
    std::unique_lock lock(_mutex);
    for (;;) {
        _changed.wait(lock, [this] { return !_pending.empty() || _stopping; });
        if (_pending.empty() && _stopping)
            break;
        // Gather what arrives within the delay, unless asked to hurry.
        const auto due = std::max(next_write, std::chrono::steady_clock::now() + _delay);
        _changed.wait_until(lock, due, [this] { return _flush_asked || _stopping; });
        std::map<qint64, LiveText> batch = std::exchange(_pending, {});
        _writing = batch.size();
        lock.unlock();

        const auto started = std::chrono::steady_clock::now();
        const bool written = _write(batch, db);
        const auto took = std::chrono::steady_clock::now() - started;
        next_write = std::chrono::steady_clock::now() + (_throttled ? 4 * took : std::chrono::steady_clock::duration::zero());

        lock.lock();
        _writing = 0;
        if (!written) {
            // Keep them, unless a newer text came meanwhile, and try again later.
            for (auto& [user_id, text] : batch)
                _pending.try_emplace(user_id, std::move(text));
            next_write = std::chrono::steady_clock::now() + std::max(_delay, std::chrono::milliseconds(1000));
            if (_stopping)
                break;
        }
        if (_pending.empty())
            _flush_asked = false;
        _changed.notify_all();
    }
    _changed.notify_all();
}

// In transactions of about 16 MiB, letting go of each text once it is written: the
// texts of a batch are often replaced meanwhile, and then this was their last holder.
// What could not be written stays in `batch`.
bool DatabaseLiveTextStore::_write(std::map<qint64, LiveText>& batch, ServiceDatabase& db)
{
    constexpr std::size_t CHUNK_BYTES = 16 << 20;
    while (!batch.empty()) {
        std::vector<std::pair<qint64, LiveText>> chunk;
        std::size_t bytes = 0;
        while (!batch.empty() && (chunk.empty() || bytes < CHUNK_BYTES)) {
            auto node = batch.extract(batch.begin());
            bytes += node.mapped().text->size();
            chunk.emplace_back(node.key(), std::move(node.mapped()));
        }
        if (_budget)
            _budget->charge(2 * bytes);
        const bool written = db.store_live_texts(chunk, _announcer);
        if (_budget)
            _budget->release(2 * bytes);
        if (!written) {
            for (auto& [user_id, text] : chunk)
                batch.emplace(user_id, std::move(text));
            return false;
        }
        if (on_stored) {
            for (const auto& [user_id, text] : chunk)
                on_stored(user_id, text);
        }
    }
    return true;
}
