#pragma once

#include "server/live_text.h"

#include <QtGlobal>

#include <memory>
#include <optional>

// Where publishers' texts go and where live pages hear them: one per service.
class LiveHub
{
public:
    // A live page watching one user; the hub sends it each new message of that user.
    class Page
    {
    public:
        virtual ~Page() = default;
        virtual qint64 watched_user() const = 0;
        // A page message ({"text": ..., "updated_at": ...}), shared with the user's other pages.
        virtual void send(TextBytes message) = 0;
        // Ends the page's connection, as when its address stops working.
        virtual void close() = 0;
    };

    virtual ~LiveHub() = default;

    // A publisher's new text of `user_id`.
    virtual void publish(qint64 user_id, TextBytes text) = 0;
    // The user's newest text; nothing when there is none.
    virtual std::optional<LiveText> current(qint64 user_id) = 0;
    // `page` hears every new text of its user from now on, starting with the current one.
    virtual void subscribe(const std::shared_ptr<Page>& page) = 0;
    virtual void unsubscribe(const Page* page) = 0;
    // Closes every page open on `user_id`'s texts (the user took a new page link).
    virtual void close_pages(qint64 user_id) = 0;

    // A reader fetched `text`, the user's current one (a page, its plain text, a page's
    // WebSocket). The user's publishers that asked for read receipts hear of it.
    virtual void read(qint64 user_id, LiveText& text) = 0;
    // `publisher` (its `watched_user` is the publishing user) hears read receipts from now on.
    virtual void subscribe_receipts(const std::shared_ptr<Page>& publisher) = 0;
    virtual void unsubscribe_receipts(const Page* publisher) = 0;
    // Returns once every text received so far is stored.
    virtual void flush() = 0;
};
