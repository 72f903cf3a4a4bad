#pragma once

#include "server/live_hub.h"

#include <QDateTime>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

class LiveTextStore;
class TextBudget;

// The live hub of one service instance, on its network thread. A new text goes to the
// store, and to the user's pages as one message per part that all pages of that part
// share: at once when this instance is alone with its database, or once stored when
// instances share one (`shared`), where each stored text has a version and pages hear
// the texts of every instance in the order of their versions, never an older one after
// a newer. The newest text of a user is kept in memory while it is not stored yet or
// pages watch the user; otherwise it is read back from the store when asked for, once
// for all who ask meanwhile. What is kept for pages is charged to the budget.
class LocalLiveHub : public LiveHub
{
public:
    // Stored texts of users no page watches that stay in memory for their readers, and
    // for how long after their last reader.
    static constexpr std::size_t WARM_TEXTS = 4;
    static constexpr std::chrono::seconds WARM_TIME{30};

    struct Options
    {
        bool shared = false;
        std::size_t part_chars = PageLayout::DEFAULT_PART_CHARS;
        // Runs `work` away from the network thread, then `then` on it; inline when unset.
        std::function<void(std::function<void()> work, std::function<void()> then)> off_thread;
    };

    LocalLiveHub(LiveTextStore& store, std::function<QDateTime()> clock, Options options, TextBudget* budget = nullptr);
    LocalLiveHub(LiveTextStore& store, std::function<QDateTime()> clock, bool shared = false)
        : LocalLiveHub(store, std::move(clock), Options{shared, PageLayout::DEFAULT_PART_CHARS, {}})
    {
    }
    ~LocalLiveHub() override;

    void publish(qint64 user_id, TextBytes text) override;
    void current(qint64 user_id, Current done) override;
    void layout(const LiveText& text, Layout done) override;
    void subscribe(const std::shared_ptr<Page>& page, std::uint64_t checked_at = 0) override;
    void unsubscribe(const Page* page) override;
    void close_pages(qint64 user_id) override;
    std::uint64_t generation() const override { return _generation; }
    bool closed_since(qint64 user_id, std::uint64_t generation) const override;
    void add_publisher(const std::shared_ptr<Page>& publisher, bool receipts) override;
    void remove_publisher(const Page* publisher) override;
    void read(qint64 user_id, LiveText& text) override;
    bool flush(std::chrono::milliseconds wait) override;

    // Network thread: lets go of the texts held for readers that none has read for
    // WARM_TIME by `now`, so that memory goes back once the readers are done. Whether
    // it let go of any.
    bool cool_down(std::chrono::steady_clock::time_point now);

    // Network thread: the store has written `text` of `user_id`.
    void stored(qint64 user_id, const LiveText& text);
    // Network thread: another instance stored `text` of `user_id` (shared hubs only).
    void arrived(qint64 user_id, LiveText text);
    // Network thread: a reader at another instance fetched the text `id` at `at`.
    void receipt(qint64 user_id, const std::string& id, const std::string& at);
    // Network thread: the store could not keep the user's `text` and dropped it; its
    // publishers hear `reason`.
    void refused(qint64 user_id, const TextBytes& text, const QString& reason);

    // Called when pages start (true) or stop (false) watching a user here.
    std::function<void(qint64 user_id, bool watched)> on_watch;
    // Called for each receipt this instance sends, so that other instances hear it too.
    std::function<void(qint64 user_id, const std::string& id, const std::string& at)> on_read;

    std::size_t part_chars() const { return _options.part_chars; }

    // What a live page receives for a text that fits one part:
    // {"text": ..., "updated_at": ..., "id": ...}, as UTF-8.
    static Bytes page_message(std::string_view text, std::string_view updated_at, std::string_view id = {});
    // What a page of part `index` of a longer text receives: its visible text (the
    // header of a section it goes on with, then its slice), the part's number and
    // count, and the list of parts to show with it.
    static Bytes part_message(const LiveText& text, const PageLayout& layout, std::size_t index);
    // The id of `text` (worked out once and kept in it).
    static const std::string& id_of(LiveText& text);

private:
    struct User
    {
        std::optional<LiveText> text;  // newest, while needed in memory
        bool stored = true;            // whether `text` is in the store
        std::map<std::size_t, TextBytes> messages; // per part, for the pages, while there are any
        std::vector<std::weak_ptr<Page>> pages;
        qint64 shown_version = 0;      // of the text the pages have (shared hubs)
    };
    struct Publisher
    {
        std::weak_ptr<Page> page;
        bool receipts = false;
    };
    struct Loading
    {
        std::vector<Current> waiting;
        std::optional<LiveText> held; // what memory has, if the store says it is still current
        std::uint64_t published = 0;  // the user's texts published here when the read began
    };
    void _load(qint64 user_id, qint64 known_version);
    void _send(qint64 user_id);
    void _send_to(User& user, const std::shared_ptr<Page>& page, const std::shared_ptr<const PageLayout>& layout);
    void _forget_if_unneeded(qint64 user_id);
    void _send_to_publishers(qint64 user_id, const std::string& message, bool receipts_only);
    void _loaded(qint64 user_id, DbResult<LiveText> result);
    TextBytes _kept(Bytes&& bytes);

    LiveTextStore& _store;
    std::function<QDateTime()> _clock;
    Options _options;
    TextBudget* _budget;
    std::unordered_map<qint64, User> _users;
    std::unordered_map<qint64, Loading> _loading;
    // Texts of users no page watches, for their readers: shared while any reader uses
    // one, and the newest few held (`warm`), so that a reader going through a big text's
    // parts does not have it read back and laid out again for every part.
    struct Recent
    {
        std::weak_ptr<const Bytes> text;
        std::string updated_at;
        qint64 version = 0;
        std::string id;
    };
    void _remember_recent(qint64 user_id, const LiveText& text);
    std::optional<LiveText> _recent_text(qint64 user_id);
    std::unordered_map<qint64, Recent> _recent;
    struct Warm
    {
        qint64 user_id = 0;
        TextBytes text;
        std::chrono::steady_clock::time_point used;
    };
    std::deque<Warm> _warm; // the recent texts held, newest first
    void _cool(qint64 user_id);
    // Layouts worked out, by text; and the readers waiting for one.
    std::unordered_map<const Bytes*, std::pair<std::weak_ptr<const Bytes>, std::shared_ptr<const PageLayout>>> _layouts;
    std::unordered_map<const Bytes*, std::vector<Layout>> _laying_out;
    std::unordered_map<qint64, std::vector<Publisher>> _publishers;
    std::unordered_map<qint64, std::pair<std::string, std::chrono::steady_clock::time_point>> _last_receipt;
    std::uint64_t _generation = 0;
    std::unordered_map<qint64, std::uint64_t> _closed_at;
    std::unordered_map<qint64, std::uint64_t> _published; // texts published here, per user
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
