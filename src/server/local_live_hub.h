#pragma once

#include "server/live_hub.h"

#include <QDateTime>

#include <functional>
#include <unordered_map>
#include <vector>

class LiveTextStore;

// The live hub of one service instance, on its network thread. A new text goes to the
// user's pages at once, as one message that all of them share, and to the store. The
// newest text of a user is kept in memory while it is not stored yet or pages watch the
// user; otherwise it is read back from the store when asked for.
class LocalLiveHub : public LiveHub
{
public:
    LocalLiveHub(LiveTextStore& store, std::function<QDateTime()> clock);
    ~LocalLiveHub() override;

    void publish(qint64 user_id, TextBytes text) override;
    std::optional<LiveText> current(qint64 user_id) override;
    void subscribe(const std::shared_ptr<Page>& page) override;
    void unsubscribe(const Page* page) override;
    void close_pages(qint64 user_id) override;
    void flush() override;

    // Network thread: the store has written `text` of `user_id`.
    void stored(qint64 user_id, const TextBytes& text);

    // What a live page receives: {"text": ..., "updated_at": ...}, as UTF-8.
    static Bytes page_message(std::string_view text, std::string_view updated_at);

private:
    struct User
    {
        std::optional<LiveText> text;  // newest, while needed in memory
        bool stored = true;            // whether `text` is in the store
        TextBytes message;             // for the pages, while there are any
        std::vector<std::weak_ptr<Page>> pages;
    };
    TextBytes _message_of(User& user);
    void _forget_if_unneeded(qint64 user_id);

    LiveTextStore& _store;
    std::function<QDateTime()> _clock;
    std::unordered_map<qint64, User> _users;
};
