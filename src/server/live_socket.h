#pragma once

#include "server/connection_limits.h"
#include "server/service_database.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// A WebSocket of the service: the live endpoint, where a signed-in client publishes
// its texts, or a live page, which hears every new text of one user. Messages are
// checked as UTF-8 over the whole message, not frame by frame (RFC 6455, 8.1). A
// page may send only tiny messages, and holds at most one text waiting for it: a page
// that reads slowly skips to the newest. Pings keep both alive; a peer that stops
// answering is dropped.
class LiveSocket : public std::enable_shared_from_this<LiveSocket>
{
public:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using Text = std::shared_ptr<const std::string>;

    enum class Role { Publisher, Viewer };

    struct Limits
    {
        std::size_t publisher_message_bytes = 64u << 20;
        std::size_t viewer_message_bytes = 1024;
        std::chrono::milliseconds handshake{10'000};
        std::chrono::milliseconds idle{60'000}; // a ping goes out after half of it
    };

    LiveSocket(boost::beast::tcp_stream stream, Role role, ServiceDatabase::User user, ConnectionLimits::Slot slot,
               const Limits& limits);

    // Completes the handshake of `request`. A client sends nothing more before the
    // answer (RFC 6455, 4.1), so nothing read beyond the request is kept.
    void accept(Request request);

    // Publishers: what arrives; called with each text message.
    std::function<void(const ServiceDatabase::User&, std::string&&)> on_text;
    // Both: called once when the socket is done, to be forgotten.
    std::function<void(LiveSocket*)> on_close;
    // Viewers: opened, ready for texts.
    std::function<void(const std::shared_ptr<LiveSocket>&)> on_open;

    // Viewers: sends `text` now, or once the text being sent has gone, in place of any
    // text still waiting.
    void send(Text text);

    const ServiceDatabase::User& user() const { return _user; }

private:
    void _read();
    void _write();
    void _finish();

    boost::beast::websocket::stream<boost::beast::tcp_stream> _socket;
    boost::beast::flat_buffer _buffer;
    Role _role;
    ServiceDatabase::User _user;
    ConnectionLimits::Slot _slot;
    Text _writing;
    Text _waiting;
    bool _open = false;
    bool _finished = false;
};
