#pragma once

#include "server/live_text.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

// What publishers and pages make the service hold, against one limit: messages being
// read from publishers, live texts until they are stored (with the copies the database
// makes while it stores them), and what is kept for pages: the texts of watched users
// and their page messages. Kept bytes take at most half the limit (may_keep), so that
// publishers always have the other half.
//
// A reader that would go over the limit waits (stops reading from its socket) until
// the budget has room again; nothing is dropped. Texts in flight always leave it once
// stored, so waiting readers always go on in the end. Only when messages half read hold
// the whole budget would nothing leave: then one of them at a time may go over the
// limit, by at most `overdraft` (one largest message).
//
// The network thread reserves and waits; bytes may leave on any thread (a text's last
// holder can be the store's writer), and a wake-up is then posted to the network thread.
class TextBudget
{
public:
    TextBudget(boost::asio::io_context& network, std::size_t limit, std::size_t overdraft = 0);
    ~TextBudget();
    TextBudget(const TextBudget&) = delete;
    TextBudget& operator=(const TextBudget&) = delete;

    // `text`, in flight until settle(), charged until its last holder lets go of it.
    // Any thread.
    TextBytes hold(Bytes&& text);
    // `text` is stored: if hold() made it, it is kept from now on (no longer in flight).
    // Any thread; once only counts.
    static void settle(const TextBytes& text);
    // Bytes kept for pages (a text read back, a page message), charged until their last
    // holder lets go of them. Any thread.
    TextBytes keep(Bytes&& bytes);
    // Whether `bytes` more may be kept now.
    bool may_keep(std::size_t bytes) const;

    // Network thread: whether `reader` may reserve `bytes` more now. `mid_message`
    // says it has part of a message already.
    bool admit(const void* reader, std::size_t bytes, bool mid_message);
    // Bytes of a reader's buffer, or copies being stored. Any thread.
    void charge(std::size_t bytes);
    void release(std::size_t bytes);
    // Network thread: `reader` finished its message (or is gone).
    void done(const void* reader);
    // Network thread: `resume` runs once there may be room; `reader` waits in line.
    void wait(const void* reader, bool mid_message, std::function<void()> resume);
    void forget(const void* reader);

    // The network loop is going away: no more wake-ups are posted, and the readers
    // still waiting are let go of while their sockets can still close.
    void close();

    std::size_t used() const { return _used.load(); }
    std::size_t kept() const { return _kept.load(); }
    std::size_t limit() const { return _limit; }

private:
    struct Waiter
    {
        const void* reader;
        bool mid_message;
        std::function<void()> resume;
    };
    class Held;
    void _settle_text(std::size_t bytes);
    void _release_held(std::size_t bytes, bool in_flight);
    void _post_wake();
    void _wake();

    boost::asio::io_context& _network;
    const std::size_t _limit;
    const std::size_t _overdraft;
    std::atomic<std::size_t> _used{0};
    std::atomic<std::size_t> _texts{0}; // of _used, in texts not stored yet
    std::atomic<std::size_t> _kept{0};  // of _used, kept for pages
    std::atomic<std::uint64_t> _releases{0}; // counts release(), so that a waiter sees one it raced with
    std::atomic<bool> _wake_posted{false};
    std::atomic<bool> _has_waiters{false};
    std::atomic<bool> _closed{false};
    // Network thread only.
    std::deque<Waiter> _waiting;
    const void* _exceeding = nullptr;
    std::uint64_t _releases_at_admit = 0;
    // Keeps texts and posted wake-ups from reaching a budget that is gone.
    std::shared_ptr<TextBudget*> _alive;
};
