#pragma once

#include "server/connection_limits.h"
#include "server/live_hub.h"
#include "server/service_database.h"
#include "server/message_buffer.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <memory>

class TextBudget;

// A WebSocket of the service: the live endpoint, where a signed-in client publishes
// its texts to the hub, or a live page, which the hub sends every new text of one
// user. Messages are checked as UTF-8 over the whole message, not frame by frame
// (RFC 6455, 8.1). A publisher's message is read into memory the budget grants: when
// it is spent, the socket stops reading until there is room. A page may send only
// tiny messages, and holds at most one text waiting for it: a page that reads slowly
// skips to the newest. Pings keep both alive; a peer that stops answering is dropped.
class LiveSocket : public LiveHub::Page, public std::enable_shared_from_this<LiveSocket>
{
public:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;

    enum class Role { Publisher, Viewer };

    struct Limits
    {
        std::size_t publisher_message_bytes = 64u << 20;
        std::size_t viewer_message_bytes = 1024;
        std::chrono::milliseconds handshake{10'000};
        std::chrono::milliseconds idle{60'000}; // a ping goes out after half of it
    };

    // A page shows part `part` of the user's text (from 0); its address was checked at
    // the hub's generation `checked_at`.
    LiveSocket(boost::beast::tcp_stream stream, Role role, ServiceDatabase::User user, ConnectionLimits::Slot slot,
               const Limits& limits, LiveHub& hub, TextBudget& budget, std::size_t part = 0, std::uint64_t checked_at = 0);
    ~LiveSocket() override;

    // Completes the handshake of `request`. A client sends nothing more before the
    // answer (RFC 6455, 4.1), so nothing read beyond the request is kept. A publisher
    // hears when its text was refused, and, when it asked for read receipts
    // (`receipts`), when a reader fetches its text.
    void accept(Request request, bool receipts = false);

    // Sends `message` (a page's text, or a publisher's read receipt) now, or once the one
    // being sent has gone, in place of any message still waiting.
    void send(TextBytes message) override;
    qint64 watched_user() const override { return _user.id; }
    std::size_t watched_part() const override { return _part; }
    void close() override { _finish(); }

    const ServiceDatabase::User& user() const { return _user; }

private:
    void _read();
    void _read_page();
    void _on_published(boost::beast::error_code error);
    void _write();
    void _finish();

    boost::beast::websocket::stream<boost::beast::tcp_stream> _socket;
    Role _role;
    ServiceDatabase::User _user;
    ConnectionLimits::Slot _slot;
    LiveHub& _hub;
    TextBudget& _budget;
    MessageBuffer _message;           // a publisher's message being read
    std::size_t _charged = 0;        // of its capacity, to the budget
    boost::beast::flat_buffer _page; // what a page sends, tiny
    TextBytes _writing;
    TextBytes _waiting;
    bool _open = false;
    bool _finished = false;
    bool _receipts = false;
    const std::size_t _part;
    const std::uint64_t _checked_at;
};
