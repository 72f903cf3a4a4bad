#include "server/live_socket.h"

#include <boost/asio/buffer.hpp>

namespace beast = boost::beast;
namespace websocket = beast::websocket;

LiveSocket::LiveSocket(beast::tcp_stream stream, Role role, ServiceDatabase::User user, ConnectionLimits::Slot slot,
                       const Limits& limits)
    : _socket(std::move(stream)), _role(role), _user(std::move(user)), _slot(std::move(slot))
{
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = limits.handshake;
    timeout.idle_timeout = limits.idle;
    timeout.keep_alive_pings = true;
    _socket.set_option(timeout);
    _socket.read_message_max(role == Role::Publisher ? limits.publisher_message_bytes : limits.viewer_message_bytes);
    _socket.auto_fragment(false);
}

void LiveSocket::accept(Request request)
{
    _socket.async_accept(request, [self = shared_from_this()](beast::error_code error) {
        if (error) {
            self->_finish();
            return;
        }
        self->_open = true;
        if (self->_role == Role::Viewer && self->on_open)
            self->on_open(self);
        self->_read();
        self->_write();
    });
}

void LiveSocket::_read()
{
    _socket.async_read(_buffer, [self = shared_from_this()](beast::error_code error, std::size_t) {
        if (error) { // closed, timed out, too large, invalid UTF-8: the socket is done
            self->_finish();
            return;
        }
        if (self->_role == Role::Publisher && self->_socket.got_text() && self->on_text) {
            std::string text = beast::buffers_to_string(self->_buffer.data());
            self->on_text(self->_user, std::move(text));
        }
        self->_buffer.consume(self->_buffer.size());
        self->_read();
    });
}

void LiveSocket::send(Text text)
{
    if (_finished)
        return;
    _waiting = std::move(text);
    _write();
}

void LiveSocket::_write()
{
    if (!_open || _writing || !_waiting || _finished)
        return;
    _writing = std::move(_waiting);
    _socket.text(true);
    _socket.async_write(boost::asio::buffer(*_writing), [self = shared_from_this()](beast::error_code error, std::size_t) {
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
    if (on_close)
        on_close(this);
    beast::error_code ignored;
    beast::get_lowest_layer(_socket).socket().close(ignored);
}
