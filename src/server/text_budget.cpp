#include "server/text_budget.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <utility>

// A text made by hold(): it knows its charge and gives it back once.
class TextBudget::Held : public Bytes
{
public:
    Held(Bytes&& bytes, std::shared_ptr<TextBudget*> alive)
        : Bytes(std::move(bytes)), _alive(std::move(alive)), _charge(capacity())
    {
    }
    void settle() const
    {
        const std::size_t charge = _charge.exchange(0);
        if (charge == 0)
            return;
        if (TextBudget* budget = *_alive)
            budget->_release_text(charge);
    }

private:
    std::shared_ptr<TextBudget*> _alive;
    mutable std::atomic<std::size_t> _charge;
};

TextBudget::TextBudget(boost::asio::io_context& network, std::size_t limit, std::size_t overdraft)
    : _network(network), _limit(limit), _overdraft(overdraft), _alive(std::make_shared<TextBudget*>(this))
{
}

TextBudget::~TextBudget()
{
    *_alive = nullptr;
}

TextBytes TextBudget::hold(Bytes&& text)
{
    const std::size_t bytes = text.capacity();
    _texts += bytes;
    _used += bytes;
    // The deleter may run after the budget is gone (a text still queued in a socket
    // that outlives the server): it then only frees the text.
    return TextBytes(new Held(std::move(text), _alive), [](const Bytes* freed) {
        const auto* held = static_cast<const Held*>(freed);
        held->settle();
        delete held;
    });
}

void TextBudget::settle(const TextBytes& text)
{
    if (const auto* held = dynamic_cast<const Held*>(text.get()))
        held->settle();
}

void TextBudget::_release_text(std::size_t bytes)
{
    _texts -= bytes;
    release(bytes);
}

bool TextBudget::admit(const void* reader, std::size_t bytes, bool mid_message)
{
    const std::size_t used = _used.load();
    if (used + bytes <= _limit)
        return true;
    // Texts in flight leave once stored: only with none of them would nothing leave.
    if (!mid_message || (_exceeding && _exceeding != reader) || _texts.load() > 0 || used + bytes > _limit + _overdraft)
        return false;
    _exceeding = reader;
    return true;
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

void TextBudget::close()
{
    _closed = true;
    std::deque<Waiter> waiting = std::exchange(_waiting, {});
    _has_waiters = false;
    waiting.clear();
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

// Waiting readers try again in turn while there is room; with none left, the first
// in the middle of a message may try to go over it. One that still cannot go on waits
// at the end of the line; each is tried at most once per wake-up.
void TextBudget::_wake()
{
    for (std::size_t turns = _waiting.size(); turns > 0 && !_waiting.empty(); --turns) {
        auto next = _waiting.begin();
        if (_used.load() >= _limit) {
            if (_exceeding || _texts.load() > 0)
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
