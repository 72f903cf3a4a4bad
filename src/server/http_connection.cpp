#include "server/http_connection.h"

#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

bool plain_digits(beast::string_view value)
{
    return !value.empty() && value.size() <= 18 &&
           std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

HttpConnection::HttpConnection(beast::tcp_stream stream, Handler& handler, const Limits& limits,
                               ConnectionLimits::Slot slot)
    : _stream(std::move(stream)), _buffer(limits.header_bytes + 8192), _handler(handler), _limits(limits),
      _slot(std::move(slot))
{
}

void HttpConnection::start()
{
    _read_header(_limits.header_time);
}

std::optional<const char*> HttpConnection::framing_error(const Request& request)
{
    const auto lengths = request.count(http::field::content_length);
    const auto encodings = request.count(http::field::transfer_encoding);
    if (lengths > 1)
        return "Bad request: more than one Content-Length";
    if (lengths == 1 && !plain_digits(request[http::field::content_length]))
        return "Bad request: a Content-Length that is not a number";
    if (encodings > 1)
        return "Bad request: more than one Transfer-Encoding";
    if (encodings == 1 && lengths == 1)
        return "Bad request: both Content-Length and Transfer-Encoding";
    if (encodings == 1 && !beast::iequals(request[http::field::transfer_encoding], "chunked"))
        return "Bad request: a Transfer-Encoding other than chunked";
    if (request.version() != 11 && request.version() != 10)
        return "Bad request: an HTTP version other than 1.0 and 1.1";
    if (request.version() == 11 && request.count(http::field::host) != 1)
        return "Bad request: no single Host";
    return std::nullopt;
}

// Between requests a connection may sit idle for the keep-alive time; once the next
// request starts, its header has the header time, as the first one had.
void HttpConnection::_await_request()
{
    if (_buffer.size() > 0) { // pipelined: the next request is here already
        _read_header(_limits.header_time);
        return;
    }
    _stream.expires_after(_limits.keep_alive_idle);
    _stream.async_read_some(_buffer.prepare(4096), [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
        if (error) {
            self->_close();
            return;
        }
        self->_buffer.commit(bytes);
        self->_read_header(self->_limits.header_time);
    });
}

void HttpConnection::_read_header(std::chrono::milliseconds time)
{
    _parser.emplace();
    _parser->header_limit(std::uint32_t(_limits.header_bytes));
    _parser->body_limit(_limits.body_bytes);
    _stream.expires_after(time);
    http::async_read_header(_stream, _buffer, *_parser,
                            [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
                                self->_on_header(error, bytes);
                            });
}

void HttpConnection::_on_header(beast::error_code error, std::size_t bytes)
{
    _started = std::chrono::steady_clock::now();
    if (error == http::error::end_of_stream || error == beast::error::timeout ||
        error == boost::asio::error::operation_aborted || error == boost::asio::error::connection_reset) {
        _close(); // the client went away, or sent nothing in time
        return;
    }
    // The parser limits the request line and the header fields each on their own;
    // together they are held to the limit too.
    if (error == http::error::header_limit || (!error && bytes > _limits.header_bytes)) {
        _refuse(http::status::request_header_fields_too_large, "The request header is too large");
        return;
    }
    if (error == http::error::body_limit) { // the announced length is too large already
        _refuse(http::status::payload_too_large, "The request body is too large");
        return;
    }
    if (error) {
        _refuse(http::status::bad_request, "Bad request");
        return;
    }
    if (const auto problem = framing_error(_parser->get())) {
        _refuse(http::status::bad_request, *problem);
        return;
    }
    if (beast::websocket::is_upgrade(_parser->get())) {
        // The client waits for the answer; a peer that goes away meanwhile is found out
        // when the answer is written.
        _stream.expires_never();
        _handler.upgrade(_stream, _parser->release(), _slot, [self = shared_from_this()](std::optional<Response> refusal) {
            if (refusal)
                self->_send(std::move(*refusal), true);
        });
        return;
    }
    _read_body();
}

// Each read of the body gets its own time limit, so a slow but steady upload passes
// and one that stops does not hold the connection.
void HttpConnection::_read_body()
{
    if (_parser->is_done()) {
        _on_body({});
        return;
    }
    _stream.expires_after(_limits.body_stall);
    http::async_read_some(_stream, _buffer, *_parser,
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                              if (error)
                                  self->_on_body(error);
                              else
                                  self->_read_body();
                          });
}

void HttpConnection::_on_body(beast::error_code error)
{
    if (error == http::error::body_limit) {
        _refuse(http::status::payload_too_large, "The request body is too large");
        return;
    }
    if (error) {
        _close();
        return;
    }
    _request.emplace(_parser->release());
    _stream.expires_never(); // the handler bounds its own time
    _handler.handle(*_request, _started, [self = shared_from_this()](Response response) {
        const bool keep_alive = self->_request->keep_alive();
        const bool head = self->_request->method() == http::verb::head;
        self->_request.reset();
        self->_send(std::move(response), !keep_alive, head);
    });
}

void HttpConnection::_refuse(http::status status, const char* reason)
{
    // The same shape as the service's own errors, so that every client reads it alike.
    Response response{status, 11};
    response.set(http::field::content_type, "application/json");
    response.body().append("{\"error\":\"" + std::string(reason) + ".\"}");
    if (_parser && _parser->is_header_done())
        _handler.log_refusal(_parser->get().method_string(), _parser->get().target(), status);
    else
        _handler.log_refusal("-", "-", status);
    _send(std::move(response), true);
}

void HttpConnection::_send(Response response, bool close, bool head)
{
    response.keep_alive(!close);
    if (head) { // a HEAD answer keeps the length of the body it leaves out
        response.content_length(response.body().size());
        response.body() = {};
    } else {
        response.prepare_payload();
    }
    _response = std::make_shared<Response>(std::move(response));
    _stream.expires_after(_limits.keep_alive_idle);
    http::async_write(_stream, *_response, [self = shared_from_this(), close](beast::error_code error, std::size_t) {
        self->_response.reset();
        if (error)
            self->_close();
        else if (close)
            self->_linger();
        else
            self->_await_request();
    });
}

// Closing with unread bytes makes the kernel reset the connection, and a client still
// sending (say, a body that is refused) loses the answer. So the sending side ends
// first and what still arrives is read and dropped into a fixed buffer, for a while
// and up to a size: a client that goes on sending far more is cut off.
void HttpConnection::_linger()
{
    beast::error_code ignored;
    _stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    _stream.expires_after(_limits.linger);
    _buffer.clear();
    _drain();
}

void HttpConnection::_drain()
{
    _stream.async_read_some(_buffer.prepare(std::min<std::size_t>(_buffer.max_size(), 64 * 1024)),
                            [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
                                self->_drained += bytes;
                                if (error || self->_drained > self->_limits.linger_bytes)
                                    self->_close();
                                else
                                    self->_drain();
                            });
}

void HttpConnection::_close()
{
    beast::error_code ignored;
    _stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    _stream.close();
}
