/*
 * Passes log lines through a bounded queue to a sink that runs on one detached thread. Callers
 * append under a mutex; the thread swaps the whole queue out and calls the sink with the mutex
 * released, so a slow sink holds up no caller. Two running totals, lines taken in and lines
 * settled, tell a flush when to return.
 */
#include "server/async_log.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct AsyncLog::State
{
    Sink sink;
    std::size_t capacity = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QString> lines;
    std::size_t dropped = 0;
    std::uint64_t queued = 0;  // lines taken in, dropped ones included
    std::uint64_t written = 0; // of those, gone out or dropped
    bool stopping = false;
    bool ended = false;
};

AsyncLog::AsyncLog(Sink sink, std::size_t capacity) : _state(std::make_shared<State>())
{
    _state->sink = std::move(sink);
    _state->capacity = std::max<std::size_t>(capacity, 1);
    // The thread holds its own share of the state and never touches this object, so a stuck sink
    // can outlast the destructor.
    std::thread([state = _state] { _run(state); }).detach();
}

AsyncLog::~AsyncLog()
{
    std::unique_lock lock(_state->mutex);
    _state->stopping = true;
    _state->changed.notify_all();
    _state->changed.wait_for(lock, std::chrono::seconds(1), [this] { return _state->ended; });
}

void AsyncLog::write(QString line)
{
    {
        const std::lock_guard lock(_state->mutex);
        ++_state->queued;
        if (_state->lines.size() >= _state->capacity) {
            ++_state->dropped;
            // Settled at once, as no batch will count it. With capacity 3 and a busy thread, four
            // lines give queued 4 and written 1; sending the three makes it 4.
            ++_state->written;
            return;
        }
        _state->lines.push_back(std::move(line));
    }
    _state->changed.notify_all();
}

void AsyncLog::set_sink(Sink sink)
{
    const std::lock_guard lock(_state->mutex);
    _state->sink = std::move(sink);
}

bool AsyncLog::flush(std::chrono::milliseconds wait)
{
    std::unique_lock lock(_state->mutex);
    const std::uint64_t target = _state->queued;
    return _state->changed.wait_for(lock, wait, [this, target] { return _state->written >= target; });
}

// The lines waiting when the output got stuck go out first, then the count of those
// that came while it was: they came after them.
void AsyncLog::_run(const std::shared_ptr<State>& state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&state] { return !state->lines.empty() || state->stopping; });
        // Stopping ends the loop only once the queue is empty, so waiting lines still go out.
        if (state->lines.empty())
            break;
        std::deque<QString> lines = std::exchange(state->lines, {});
        const std::size_t dropped = std::exchange(state->dropped, 0);
        // A copy, so that set_sink() can replace the sink during a batch; the new one serves from
        // the next batch on.
        const Sink sink = state->sink;
        lock.unlock();
        for (const QString& line : lines)
            sink(line);
        if (dropped > 0) {
            sink(QStringLiteral("%1 log %2 dropped: the log's output was too slow to take %3.")
                            .arg(dropped)
                            .arg(dropped == 1 ? QStringLiteral("line was") : QStringLiteral("lines were"))
                            .arg(dropped == 1 ? QStringLiteral("it") : QStringLiteral("them")));
        }
        lock.lock();
        state->written += lines.size();
        state->changed.notify_all();
    }
    state->ended = true;
    state->changed.notify_all();
}
