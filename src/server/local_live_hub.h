#pragma once

#include "server/live_hub.h"

#include <QDateTime>

#include <chrono>

#include <functional>
#include <unordered_map>
#include <vector>

class LiveTextStore;

// The live hub of one service instance, on its network thread. A new text goes to the
// store, and to the user's pages as one message that all of them share: at once when
// this instance is alone with its database, or once stored when instances share one
// (`shared`), where each stored text has a version and pages hear the texts of every
// instance in the order of their versions, never an older one after a newer. The newest
// text of a user is kept in memory while it is not stored yet or pages watch the user;
// otherwise it is read back from the store when asked for.
class LocalLiveHub : public LiveHub
{
public:
    LocalLiveHub(LiveTextStore& store, std::function<QDateTime()> clock, bool shared = false);
    ~LocalLiveHub() override;

    void publish(qint64 user_id, TextBytes text) override;
    std::optional<LiveText> current(qint64 user_id) override;
    void subscribe(const std::shared_ptr<Page>& page) override;
    void unsubscribe(const Page* page) override;
    void close_pages(qint64 user_id) override;
    void flush() override;
    void read(qint64 user_id, LiveText& text) override;
    void subscribe_receipts(const std::shared_ptr<Page>& publisher) override;
    void unsubscribe_receipts(const Page* publisher) override;

    // Network thread: the store has written `text` of `user_id`.
    void stored(qint64 user_id, const LiveText& text);
    // Network thread: another instance stored `text` of `user_id` (shared hubs only).
    void arrived(qint64 user_id, LiveText text);
    // Network thread: a reader at another instance fetched the text `id` at `at`.
    void receipt(qint64 user_id, const std::string& id, const std::string& at);
    // Called for each receipt this instance sends, so that other instances hear it too.
    std::function<void(qint64 user_id, const std::string& id, const std::string& at)> on_read;
    // Called when pages start (true) or stop (false) watching a user here.
    std::function<void(qint64 user_id, bool watched)> on_watch;

    // What a live page receives: {"text": ..., "updated_at": ..., "id": ...}, as UTF-8.
    static Bytes page_message(std::string_view text, std::string_view updated_at, std::string_view id = {});
    // The id of `text` (worked out once and kept in it).
    static const std::string& id_of(LiveText& text);

private:
    struct User
    {
        std::optional<LiveText> text;  // newest, while needed in memory
        bool stored = true;            // whether `text` is in the store
        TextBytes message;             // for the pages, while there are any
        std::vector<std::weak_ptr<Page>> pages;
        qint64 shown_version = 0;      // of the text the pages have (shared hubs)
    };
    TextBytes _message_of(User& user);
    void _send(User& user);
    void _forget_if_unneeded(qint64 user_id);
    void _send_receipt(qint64 user_id, const std::string& id, const std::string& at);

    LiveTextStore& _store;
    std::function<QDateTime()> _clock;
    const bool _shared;
    std::unordered_map<qint64, User> _users;
    // Publishers that asked for read receipts, by user; and the last receipt each user
    // got (at most one per text and second).
    std::unordered_map<qint64, std::vector<std::weak_ptr<Page>>> _receipt_sockets;
    std::unordered_map<qint64, std::pair<std::string, std::chrono::steady_clock::time_point>> _last_receipt;
};
