#pragma once

#include "server/live_text.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

// What publishers can make the service hold, against one limit: the messages being
// read from publishers and every live text and page message alive. A text is charged
// for as long as it lives, a reader for what it has reserved.
//
// A reader that would go over the limit waits (stops reading from its socket) until
// the budget has room again; nothing is dropped. One message already being read may
// always go on (the oldest to ask), so even a spent budget lets one message at a time
// through, and held texts are always freed in the end: no deadlock. What the service
// holds stays below the limit plus one largest message.
//
// The network thread reserves and waits; memory may be given back on any thread (a
// text's last holder can be the store's writer), and a wake-up is then posted to the
// network thread.
class TextBudget
{
public:
    TextBudget(boost::asio::io_context& network, std::size_t limit);
    ~TextBudget();
    TextBudget(const TextBudget&) = delete;
    TextBudget& operator=(const TextBudget&) = delete;

    // `text`, charged until its last holder lets go of it. Any thread.
    TextBytes hold(Bytes&& text);

    // Network thread: whether `reader` may reserve `bytes` more now. `mid_message`
    // says it has part of a message already.
    bool admit(const void* reader, std::size_t bytes, bool mid_message);
    void charge(std::size_t bytes);
    // Any thread.
    void release(std::size_t bytes);
    // Network thread: `reader` finished its message (or is gone).
    void done(const void* reader);
    // Network thread: `resume` runs once there may be room; `reader` waits in line.
    void wait(const void* reader, bool mid_message, std::function<void()> resume);
    void forget(const void* reader);

    // No more wake-ups are posted: the network loop is going away.
    void close() { _closed = true; }

    std::size_t used() const { return _used.load(); }
    std::size_t limit() const { return _limit; }

private:
    struct Waiter
    {
        const void* reader;
        bool mid_message;
        std::function<void()> resume;
    };
    void _post_wake();
    void _wake();

    boost::asio::io_context& _network;
    const std::size_t _limit;
    std::atomic<std::size_t> _used{0};
    std::atomic<bool> _wake_posted{false};
    std::atomic<bool> _has_waiters{false};
    std::atomic<bool> _closed{false};
    // Network thread only.
    std::deque<Waiter> _waiting;
    const void* _exceeding = nullptr;
    // Keeps posted wake-ups from reaching a budget that is gone.
    std::shared_ptr<TextBudget*> _alive;
};
