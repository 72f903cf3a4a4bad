#include "server/database_pool.h"

DatabasePool::DatabasePool(QString address, int workers, std::size_t max_queue, Deliver deliver)
    : _address(std::move(address)), _workers(std::max(workers, 1)), _max_queue(max_queue),
      _state(std::make_shared<State>())
{
    _state->deliver = std::move(deliver);
}

DatabasePool::~DatabasePool()
{
    stop(std::chrono::hours(24));
}

void DatabasePool::State::deliver_to_network(std::function<void()> result)
{
    const std::lock_guard lock(mutex);
    if (deliver)
        deliver(std::move(result));
}

// One after another: the first to open migrates the schema, the others find it done.
std::optional<QString> DatabasePool::start()
{
    for (int i = 0; i < _workers; ++i) {
        {
            const std::lock_guard lock(_state->mutex);
            ++_state->running;
        }
        _threads.emplace_back(&DatabasePool::_work, _state, _address);
        std::unique_lock lock(_state->mutex);
        _state->changed.wait(lock, [this, i] { return _state->opened > i; });
        if (_state->open_error)
            return _state->open_error;
    }
    return std::nullopt;
}

bool DatabasePool::_submit(Job job)
{
    {
        const std::lock_guard lock(_state->mutex);
        if (_state->stopping || _state->jobs.size() >= _max_queue)
            return false;
        _state->jobs.push_back(std::move(job));
    }
    _state->changed.notify_one();
    return true;
}

std::size_t DatabasePool::queued() const
{
    const std::lock_guard lock(_state->mutex);
    return _state->jobs.size();
}

// Each worker opens its own connection on its own thread, as Qt's and libpq's
// connections want; the schema is migrated by whoever opens first. A worker whose
// database could not be opened tries again before its next call, at most once a
// second; meanwhile its calls find the database unavailable.
void DatabasePool::_work(std::shared_ptr<State> state, QString address)
{
    ServiceDatabase db;
    const std::optional<QString> error = db.open(address);
    auto last_try = std::chrono::steady_clock::now();
    std::unique_lock lock(state->mutex);
    if (error && !state->open_error)
        state->open_error = error;
    ++state->opened;
    state->changed.notify_all();
    for (;;) {
        state->changed.wait(lock, [&state] { return state->stopping || !state->jobs.empty(); });
        if (state->stopping)
            break;
        Job job = std::move(state->jobs.front());
        state->jobs.pop_front();
        lock.unlock();
        if (!db.is_open() && std::chrono::steady_clock::now() - last_try >= std::chrono::seconds(1)) {
            last_try = std::chrono::steady_clock::now();
            db.open(address);
        }
        job(db);
        job = nullptr; // what it holds goes before the lock is taken again
        lock.lock();
    }
    --state->running;
    state->changed.notify_all();
}

bool DatabasePool::stop(std::chrono::milliseconds wait)
{
    std::deque<Job> dropped;
    {
        std::unique_lock lock(_state->mutex);
        _state->stopping = true;
        _state->deliver = nullptr;
        dropped = std::exchange(_state->jobs, {});
        _state->changed.notify_all();
        _state->changed.wait_for(lock, wait, [this] { return _state->running == 0; });
        if (_state->running > 0) {
            // A worker stuck in a database call: left to end with the process.
            for (std::thread& thread : _threads)
                thread.detach();
            _threads.clear();
            return false;
        }
    }
    for (std::thread& thread : _threads)
        thread.join();
    _threads.clear();
    return true;
}
