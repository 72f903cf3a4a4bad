#include "server/live_socket.h"

#include "server/text_budget.h"

#include <boost/asio/buffer.hpp>

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// The first read of a message: a few bytes, enough to learn its first frame's length.
constexpr std::size_t FIRST_READ = 16;
// The least a message's room grows by once it has started.
constexpr std::size_t GROW_STEP = 64 * 1024;

} // namespace

LiveSocket::LiveSocket(beast::tcp_stream stream, Role role, ServiceDatabase::User user, ConnectionLimits::Slot slot,
                       const Limits& limits, LiveHub& hub, TextBudget& budget, std::size_t part, std::uint64_t checked_at)
    : _socket(std::move(stream)), _role(role), _user(std::move(user)), _slot(std::move(slot)), _hub(hub),
      _budget(budget), _message(limits.publisher_message_bytes), _part(part), _checked_at(checked_at)
{
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = limits.handshake;
    timeout.idle_timeout = limits.idle;
    timeout.keep_alive_pings = true;
    _socket.set_option(timeout);
    _socket.read_message_max(role == Role::Publisher ? limits.publisher_message_bytes : limits.viewer_message_bytes);
    _socket.auto_fragment(false);
}

LiveSocket::~LiveSocket()
{
    _budget.release(_charged);
}

void LiveSocket::accept(Request request, bool receipts)
{
    _receipts = receipts && _role == Role::Publisher;
    _socket.async_accept(request, [self = shared_from_this()](beast::error_code error) {
        if (error) {
            self->_finish();
            return;
        }
        self->_open = true;
        if (self->_role == Role::Viewer) {
            self->_hub.subscribe(self, self->_checked_at);
            self->_read_page();
        } else {
            self->_hub.add_publisher(self, self->_receipts);
            self->_read();
        }
        self->_write();
    });
}

// A publisher's message goes into a buffer that the budget grants: a few bytes to
// start a message (which tell its first frame's length), then, each time it is full,
// room for as much again as it holds (at most the rest of the frame). Between messages
// the socket holds nothing. A full message becomes a text without a copy.
void LiveSocket::_read()
{
    if (_finished)
        return;
    if (_message.size() == _message.capacity()) {
        // Room grows with what has arrived, never by what a frame's header announces: a
        // peer that announces a huge frame and then sends next to nothing holds next to
        // nothing of the budget. Doubling keeps the moves few.
        const std::size_t grow =
            _message.size() > 0
                ? std::min({_socket.read_size_hint(1), _message.max_size() - _message.size(),
                            std::max(GROW_STEP, _message.size())})
                : FIRST_READ;
        // Only a message sent in several frames needs room again once it holds a frame
        // whole; a reader that waits before its first frame holds next to nothing.
        const bool mid_message = _message.size() > FIRST_READ;
        // Growing may move the bytes read so far: for a moment both blocks may exist.
        const std::size_t before = _message.capacity();
        std::size_t after = _message.size() + std::max<std::size_t>(grow, 1);
        // A message in many small frames would otherwise grow at every frame (a 40 MiB
        // text in 4 KiB frames: 10,000 times). Room grows by at least half of what is
        // held, where the budget has it to spare; the spare room goes once the message
        // is whole. Growing a big block moves pages, not bytes (realloc).
        const std::size_t roomy = std::min(_message.max_size(), std::max(after, _message.size() + _message.size() / 2));
        if (mid_message && roomy > after && _budget.admit(this, roomy, false))
            after = roomy;
        else if (!_budget.admit(this, after, mid_message)) {
            _budget.wait(this, mid_message, [self = shared_from_this()] { self->_read(); });
            return;
        }
        _budget.charge(after);
        _message.reserve(after - _message.size());
        _budget.release(before + after - _message.capacity());
        _charged = _message.capacity();
    }
    _socket.async_read_some(_message, _message.capacity() - _message.size(),
                            [self = shared_from_this()](beast::error_code error, std::size_t) {
                                self->_on_published(error);
                            });
}

void LiveSocket::_on_published(beast::error_code error)
{
    if (error) { // closed, timed out, too large, invalid UTF-8: the socket is done
        _finish();
        return;
    }
    if (!_socket.is_message_done()) {
        _read();
        return;
    }
    // The text takes its charge with it: the budget holds it for as long as it lives.
    const bool text = _socket.got_text();
    _message.fit();
    Bytes bytes = _message.take();
    _budget.release(std::exchange(_charged, 0));
    _budget.done(this);
    if (text)
        _hub.publish(_user.id, _budget.hold(std::move(bytes)));
    _read();
}

void LiveSocket::_read_page()
{
    _socket.async_read(_page, [self = shared_from_this()](beast::error_code error, std::size_t) {
        if (error) {
            self->_finish();
            return;
        }
        self->_page.consume(self->_page.size());
        self->_read_page();
    });
}

void LiveSocket::send(TextBytes message)
{
    if (_finished)
        return;
    _waiting = std::move(message);
    _write();
}

void LiveSocket::_write()
{
    if (!_open || _writing || !_waiting || _finished)
        return;
    _writing = std::move(_waiting);
    _socket.text(true);
    _socket.async_write(boost::asio::buffer(_writing->data(), _writing->size()), [self = shared_from_this()](beast::error_code error, std::size_t) {
        self->_writing.reset();
        if (error) {
            self->_finish();
            return;
        }
        self->_write();
    });
}

void LiveSocket::_finish()
{
    if (_finished)
        return;
    _finished = true;
    _waiting.reset();
    if (_role == Role::Viewer && _open)
        _hub.unsubscribe(this);
    if (_role == Role::Publisher && _open)
        _hub.remove_publisher(this);
    _budget.forget(this);
    beast::error_code ignored;
    beast::get_lowest_layer(_socket).socket().close(ignored);
}
