#pragma once

#include "server/db_result.h"
#include "server/live_text.h"
#include "engine/page_layout.h"

#include <QtGlobal>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Where publishers' texts go and where live pages hear them: one per service. Network
// thread only.
class LiveHub
{
public:
    // A live page watching one part of one user's text (a publisher, registered for
    // what the service tells it, also is one: it watches its own user). The hub sends it
    // each new message.
    class Page
    {
    public:
        virtual ~Page() = default;
        virtual qint64 watched_user() const = 0;
        // The part it shows, from 0; a text that fits one part has only part 0.
        virtual std::size_t watched_part() const { return 0; }
        // A message, shared with the other pages of the same part.
        virtual void send(TextBytes message) = 0;
        // Ends the page's connection, as when its address stops working.
        virtual void close() = 0;
    };

    // A user's current text, or why there is none (not found: the user has none yet).
    using Current = std::function<void(std::optional<LiveText> text, DbStatus status)>;
    using Layout = std::function<void(std::shared_ptr<const PageLayout> layout)>;

    virtual ~LiveHub() = default;

    // A publisher's new text of `user_id`.
    virtual void publish(qint64 user_id, TextBytes text) = 0;
    // The user's newest text, now or once read back from the store.
    virtual void current(qint64 user_id, Current done) = 0;
    // How `text` is cut into parts, now or once worked out.
    virtual void layout(const LiveText& text, Layout done) = 0;

    // `page` hears every new text of its user from now on, starting with the current
    // one, unless the user's pages were closed since `checked_at` (generation()
    // when its address was checked): then it is closed instead.
    virtual void subscribe(const std::shared_ptr<Page>& page, std::uint64_t checked_at) = 0;
    virtual void unsubscribe(const Page* page) = 0;
    // Closes every page open on `user_id`'s texts (the user took a new page link).
    virtual void close_pages(qint64 user_id) = 0;
    // Counts closings; an address checked at one count and used after a closing of its
    // user must not be used.
    virtual std::uint64_t generation() const = 0;
    virtual bool closed_since(qint64 user_id, std::uint64_t generation) const = 0;

    // A publisher's connection: it hears that a text was refused, and (`receipts`) that
    // a reader fetched one.
    virtual void add_publisher(const std::shared_ptr<Page>& publisher, bool receipts) = 0;
    virtual void remove_publisher(const Page* publisher) = 0;
    // A reader fetched `text`, the user's current one.
    virtual void read(qint64 user_id, LiveText& text) = 0;

    // Returns once every text received so far is stored, or `wait` has passed: false then.
    virtual bool flush(std::chrono::milliseconds wait) = 0;
};
