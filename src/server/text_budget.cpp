#include "server/text_budget.h"

#include <boost/asio/post.hpp>

#include <algorithm>

TextBudget::TextBudget(boost::asio::io_context& network, std::size_t limit)
    : _network(network), _limit(limit), _alive(std::make_shared<TextBudget*>(this))
{
}

TextBudget::~TextBudget()
{
    *_alive = nullptr;
}

TextBytes TextBudget::hold(Bytes&& text)
{
    const std::size_t bytes = text.capacity();
    charge(bytes);
    // The deleter may run after the budget is gone (a text still queued in a socket
    // that outlives the server): it then only frees the text.
    return TextBytes(new Bytes(std::move(text)), [alive = _alive, bytes](const Bytes* freed) {
        delete freed;
        if (TextBudget* budget = *alive)
            budget->release(bytes);
    });
}

bool TextBudget::admit(const void* reader, std::size_t bytes, bool mid_message)
{
    if (_exceeding == reader)
        return true;
    if (_used.load() + bytes <= _limit)
        return true;
    if (mid_message && !_exceeding) {
        _exceeding = reader;
        return true;
    }
    return false;
}

void TextBudget::charge(std::size_t bytes)
{
    _used += bytes;
}

void TextBudget::release(std::size_t bytes)
{
    _used -= bytes;
    if (_has_waiters.load())
        _post_wake();
}

void TextBudget::done(const void* reader)
{
    if (_exceeding != reader)
        return;
    _exceeding = nullptr;
    _wake();
}

void TextBudget::wait(const void* reader, bool mid_message, std::function<void()> resume)
{
    _waiting.push_back({reader, mid_message, std::move(resume)});
    _has_waiters = true;
}

void TextBudget::forget(const void* reader)
{
    std::erase_if(_waiting, [reader](const Waiter& waiter) { return waiter.reader == reader; });
    _has_waiters = !_waiting.empty();
    done(reader);
}

void TextBudget::_post_wake()
{
    if (_closed || _wake_posted.exchange(true))
        return;
    boost::asio::post(_network, [alive = _alive] {
        if (TextBudget* budget = *alive) {
            budget->_wake_posted = false;
            budget->_wake();
        }
    });
}

// Waiting readers try again in turn while there is room; one that still finds none
// waits at the end of the line, and each is tried at most once per wake-up. With no
// room left, the first reader in the middle of a message may go over, if none does.
void TextBudget::_wake()
{
    for (std::size_t turns = _waiting.size(); turns > 0 && !_waiting.empty(); --turns) {
        auto next = _waiting.begin();
        if (_used.load() >= _limit) {
            if (_exceeding)
                break;
            next = std::find_if(_waiting.begin(), _waiting.end(), [](const Waiter& waiter) { return waiter.mid_message; });
            if (next == _waiting.end())
                break;
        }
        Waiter waiter = std::move(*next);
        _waiting.erase(next);
        waiter.resume();
    }
    _has_waiters = !_waiting.empty();
}
