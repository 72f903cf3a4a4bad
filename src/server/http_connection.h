#pragma once

#include "server/connection_limits.h"
#include "server/shared_body.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// One client connection speaking HTTP/1.1: requests read with bounded headers and
// bodies, and within time limits, framed strictly (RFC 9112, section 6: a message
// with two lengths, or a length that is not plain digits, is refused and the
// connection closed), answered one at a time. A WebSocket upgrade is handed to the
// handler with the request that asked for it. The handler answers through a completion,
// when it is ready (say, once the database has answered); the connection waits for it,
// as it serves one request at a time.
class HttpConnection : public std::enable_shared_from_this<HttpConnection>
{
public:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using Response = boost::beast::http::response<SharedBody>;
    // Network thread, once: the answer to send.
    using Respond = std::function<void(Response response)>;
    // Network thread, once: nothing when the application took the stream; the refusal
    // to send otherwise.
    using Upgraded = std::function<void(std::optional<Response> refusal)>;

    // What the connection asks of the application behind it.
    class Handler
    {
    public:
        virtual ~Handler() = default;
        // Answers one request that arrived whole at `started`. A HEAD request's answer
        // has GET's headers (its Content-Length included) and no body.
        virtual void handle(const Request& request, std::chrono::steady_clock::time_point started, Respond respond) = 0;
        // A WebSocket upgrade. `stream` and `slot` stay valid until `done` is called; to
        // take the stream, the application moves them out and then calls done(nothing).
        virtual void upgrade(boost::beast::tcp_stream& stream, Request request, ConnectionLimits::Slot& slot,
                             Upgraded done) = 0;
        // A request refused by the connection itself, for the access log.
        virtual void log_refusal(boost::beast::string_view method, boost::beast::string_view target,
                                 boost::beast::http::status status) = 0;
    };

    struct Limits
    {
        std::size_t header_bytes = 16 * 1024;
        std::size_t body_bytes = 1024 * 1024;
        std::chrono::milliseconds header_time{10'000};     // from the first byte of a request to its last header
        std::chrono::milliseconds body_stall{10'000};      // without a byte of the body arriving
        std::chrono::milliseconds keep_alive_idle{60'000}; // between requests
        std::chrono::milliseconds linger{5'000};           // reading what a refused client still sends,
        std::size_t linger_bytes = 4 * 1024 * 1024;        // up to this much
    };

    HttpConnection(boost::beast::tcp_stream stream, Handler& handler, const Limits& limits, ConnectionLimits::Slot slot);
    void start();

    // Why the header of a request is framed ambiguously; nothing when it is sound.
    static std::optional<const char*> framing_error(const Request& request);

private:
    void _await_request();
    void _read_header(std::chrono::milliseconds time);
    void _on_header(boost::beast::error_code error, std::size_t bytes);
    void _read_body();
    void _on_body(boost::beast::error_code error);
    void _refuse(boost::beast::http::status status, const char* reason);
    void _send(Response response, bool close, bool head = false);
    void _linger();
    void _drain();
    void _close();

    boost::beast::tcp_stream _stream;
    boost::beast::flat_buffer _buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> _parser;
    std::optional<Request> _request; // while the handler answers it
    Handler& _handler;
    const Limits& _limits;
    ConnectionLimits::Slot _slot;
    std::chrono::steady_clock::time_point _started;
    std::shared_ptr<Response> _response; // while it is being written
    std::size_t _drained = 0;
};
