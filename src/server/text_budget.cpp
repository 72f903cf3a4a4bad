#include "server/text_budget.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <utility>

// Bytes made by hold() or keep(): they know their charge, whether they are still in
// flight, and give the charge back when the last holder lets go.
class TextBudget::Held : public Bytes
{
public:
    Held(Bytes&& bytes, std::shared_ptr<TextBudget*> alive, bool in_flight)
        : Bytes(std::move(bytes)), _alive(std::move(alive)), _in_flight(in_flight)
    {
    }
    ~Held() override
    {
        if (TextBudget* budget = *_alive)
            budget->_release_held(capacity(), _in_flight.load());
    }
    void settle() const
    {
        if (!_in_flight.exchange(false))
            return;
        if (TextBudget* budget = *_alive)
            budget->_settle_text(capacity());
    }

private:
    std::shared_ptr<TextBudget*> _alive;
    mutable std::atomic<bool> _in_flight;
};

TextBudget::TextBudget(boost::asio::io_context& network, std::size_t limit, std::size_t overdraft)
    : _network(network), _limit(limit), _overdraft(overdraft), _alive(std::make_shared<TextBudget*>(this))
{
}

TextBudget::~TextBudget()
{
    *_alive = nullptr;
}

// The bytes may outlive the budget (a text still queued in a socket that outlives the
// server): they then only free themselves.
TextBytes TextBudget::hold(Bytes&& text)
{
    const std::size_t bytes = text.capacity();
    _texts += bytes;
    _used += bytes;
    return std::make_shared<const Held>(std::move(text), _alive, true);
}

TextBytes TextBudget::keep(Bytes&& bytes)
{
    const std::size_t size = bytes.capacity();
    _kept += size;
    _used += size;
    return std::make_shared<const Held>(std::move(bytes), _alive, false);
}

bool TextBudget::may_keep(std::size_t bytes) const
{
    return _kept.load() + bytes <= _limit / 2;
}

void TextBudget::settle(const TextBytes& text)
{
    if (const auto* held = dynamic_cast<const Held*>(text.get()))
        held->settle();
}

// A stored text leaves the texts in flight, which waiting readers count on, and is kept.
void TextBudget::_settle_text(std::size_t bytes)
{
    _kept += bytes;
    _texts -= bytes;
    if (_has_waiters.load())
        _post_wake();
}

void TextBudget::_release_held(std::size_t bytes, bool in_flight)
{
    (in_flight ? _texts : _kept) -= bytes;
    release(bytes);
}

bool TextBudget::admit(const void* reader, std::size_t bytes, bool mid_message)
{
    _releases_at_admit = _releases.load();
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

// The count goes up before the waiters are looked at: a reader that is about to wait
// sees it changed since its admit() and wakes itself (see wait()).
void TextBudget::release(std::size_t bytes)
{
    _used -= bytes;
    ++_releases;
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
    // Room that came between admit() and here would otherwise wake nobody.
    if (_releases.load() != _releases_at_admit)
        _post_wake();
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
