#include "server/live_text_store.h"
#include "server/local_live_hub.h"
#include "server/text_budget.h"

#include <boost/asio/io_context.hpp>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <map>

namespace {

// A store that keeps what it is handed, as written once stored() says so. Loads answer
// at once, or when answer_loads() is called (`deferred`), as a database worker would.
class MemoryStore : public LiveTextStore
{
public:
    void store(qint64 user_id, const LiveText& text) override { handed[user_id] = text; }
    void load(qint64 user_id, qint64 known_version, Loaded done) override
    {
        ++loads;
        waiting.emplace_back(user_id, known_version, std::move(done));
        if (!deferred)
            answer_loads();
    }
    bool flush(std::chrono::milliseconds) override { return true; }

    void answer_loads()
    {
        for (auto& [user_id, known_version, done] : std::exchange(waiting, {})) {
            const auto found = written.find(user_id);
            if (found == written.end()) {
                done(DbResult<LiveText>::fail(DbStatus::NotFound));
                continue;
            }
            if (found->second.version == known_version) // still the one held: not read again
                done(LiveText{nullptr, found->second.updated_at, found->second.version, {}});
            else
                done(LiveText{std::make_shared<const Bytes>(found->second.text), found->second.updated_at, found->second.version, {}});
        }
    }

    std::map<qint64, LiveText> handed;
    std::map<qint64, StoredText> written;
    std::vector<std::tuple<qint64, qint64, Loaded>> waiting;
    bool deferred = false;
    int loads = 0;
};

class RecordingPage : public LiveHub::Page
{
public:
    explicit RecordingPage(qint64 user, std::size_t part = 0) : _user(user), _part(part) {}
    qint64 watched_user() const override { return _user; }
    std::size_t watched_part() const override { return _part; }
    void send(TextBytes message) override { messages.push_back(std::move(message)); }
    void close() override { closed = true; }
    std::vector<TextBytes> messages;
    bool closed = false;

private:
    qint64 _user;
    std::size_t _part;
};

// The hub's current text when it has it or the store answers at once.
std::optional<LiveText> current_of(LiveHub& hub, qint64 user_id)
{
    std::optional<LiveText> current;
    hub.current(user_id, [&current](std::optional<LiveText> text, DbStatus) { current = std::move(text); });
    return current;
}

QJsonObject json_of(const TextBytes& message)
{
    return QJsonDocument::fromJson(QByteArray(message->data(), qsizetype(message->size()))).object();
}

TextBytes text_of(TextBudget& budget, std::string_view text)
{
    return budget.hold(Bytes(text));
}

QString text_in(const TextBytes& message)
{
    return QJsonDocument::fromJson(QByteArray(message->data(), qsizetype(message->size()))).object().value(QStringLiteral("text")).toString();
}

} // namespace

// The hub of one service instance: pages, memory and the store.
class TestLocalLiveHub : public QObject
{
    Q_OBJECT

private slots:
    void page_messages_are_json_data();
    void page_messages_are_json();
    void pages_share_one_message_per_text();
    void a_stored_text_no_page_watches_leaves_memory();
    void shared_texts_in_memory_are_checked_by_version();
    void a_text_stays_until_it_is_stored();
    void shared_pages_follow_versions_never_back();
    void readers_waiting_for_a_load_share_it();
    void a_new_link_keeps_out_pages_checked_before_it();
    void pages_of_a_long_text_get_their_part();
    void publishers_hear_refusals_and_asked_for_receipts();

private:
    boost::asio::io_context _network;
    QDateTime _now = QDateTime(QDate(2026, 12, 15), QTime(10, 0), Qt::UTC);
};

void TestLocalLiveHub::page_messages_are_json_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("code") << QByteArray("--- FILE: a.cpp ---\n1 | int main() { return 0; }");
    QTest::newRow("quotes and backslashes") << QByteArray(R"(printf("a\tb\\n");)");
    QTest::newRow("control characters") << QByteArray("\x01\x08\x0c\x1f\r\n\t end", 11);
    QTest::newRow("not ASCII") << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x80\xa8");
    QTest::newRow("script") << QByteArray("</pre><script>alert(1)</script>");
    QTest::newRow("empty") << QByteArray();
    // Past sixteen bytes, escapes at and around block boundaries, and the bytes just
    // outside the escaped range (0x20, 0x7f, UTF-8's high bytes).
    QByteArray long_text;
    for (int i = 0; i < 8; ++i)
        long_text += QByteArray("abcdefghijklmno\"") + QByteArray(i, 'x') + "\\\x1f \x7f\n\tcaf\xc3\xa9\x01";
    QTest::newRow("escapes across blocks") << long_text;
}

void TestLocalLiveHub::page_messages_are_json()
{
    QFETCH(QByteArray, text);
    const Bytes message = LocalLiveHub::page_message(std::string_view(text.constData(), size_t(text.size())),
                                                     "2026-12-15T10:00:00Z");
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(message.data(), qsizetype(message.size())), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(document.object().value(QStringLiteral("text")).toString(), QString::fromUtf8(text));
    QCOMPARE(document.object().value(QStringLiteral("updated_at")).toString(), QStringLiteral("2026-12-15T10:00:00Z"));
}

void TestLocalLiveHub::pages_share_one_message_per_text()
{
    TextBudget budget(_network, 1 << 20);
    MemoryStore store;
    LocalLiveHub hub(store, [this] { return _now; });
    auto first = std::make_shared<RecordingPage>(7);
    auto second = std::make_shared<RecordingPage>(7);
    auto other = std::make_shared<RecordingPage>(8);
    hub.subscribe(first);
    hub.subscribe(second);
    hub.subscribe(other);
    QVERIFY(first->messages.empty()); // nothing published yet
    hub.publish(7, text_of(budget, "one"));
    QCOMPARE(first->messages.size(), size_t(1));
    QCOMPARE(first->messages.front(), second->messages.front()); // the same bytes
    QCOMPARE(text_in(first->messages.front()), QStringLiteral("one"));
    QVERIFY(other->messages.empty());
    QCOMPARE(store.handed.at(7).text->view(), std::string_view("one"));

    auto late = std::make_shared<RecordingPage>(7);
    hub.subscribe(late); // starts with the current text
    QCOMPARE(late->messages.front(), first->messages.front());

    // A new page link closes the pages of that user only.
    hub.close_pages(7);
    QVERIFY(first->closed && second->closed && late->closed);
    QVERIFY(!other->closed);
    for (const auto& page : {first, second, late, other})
        hub.unsubscribe(page.get());
}

// A stored text no page watches stays in memory while it is among the newest few
// that readers asked for, then only while a reader still holds it.
void TestLocalLiveHub::a_stored_text_no_page_watches_leaves_memory()
{
    TextBudget budget(_network, 1 << 20);
    MemoryStore store;
    LocalLiveHub hub(store, [this] { return _now; });
    hub.publish(3, text_of(budget, std::string(1000, 'a')));
    QVERIFY(budget.used() >= 1000);
    QCOMPARE(current_of(hub, 3)->text->size(), size_t(1000));
    QCOMPARE(store.loads, 0); // from memory

    LiveText handed = std::exchange(store.handed.at(3), {});
    store.written[3] = {std::string(handed.text->view()), handed.updated_at, 1};
    hub.stored(3, handed);
    QCOMPARE(budget.used() - budget.kept(), std::size_t(0)); // stored: no longer in flight
    QCOMPARE(current_of(hub, 3)->text, handed.text);        // still held, for its readers
    QCOMPARE(store.loads, 0);

    // Readers of other users' texts push it out.
    for (qint64 other = 10; other < 10 + qint64(LocalLiveHub::WARM_TEXTS); ++other) {
        store.written[other] = {"text of " + std::to_string(other), handed.updated_at, 1};
        QVERIFY(current_of(hub, other));
    }
    QVERIFY(handed.text.use_count() == 1); // the hub let go of it
    handed.text.reset();

    const int loads = store.loads;
    const std::optional<LiveText> again = current_of(hub, 3);
    QCOMPARE(store.loads, loads + 1);
    QCOMPARE(again->text->view(), std::string_view(std::string(1000, 'a')));
    QCOMPARE(again->updated_at, handed.updated_at);

    // Once nobody has read it for a while, it goes too: memory goes back to idle.
    std::weak_ptr<const Bytes> held = again->text;
    const auto now = std::chrono::steady_clock::now();
    hub.cool_down(now + LocalLiveHub::WARM_TIME / 2);
    QVERIFY(held.use_count() == 2); // still warm, and `again`
    hub.cool_down(now + LocalLiveHub::WARM_TIME + std::chrono::seconds(1));
    QVERIFY(held.use_count() == 1); // only `again`
}

// Beside other instances a text in memory may be old: the store is asked, by version,
// whether it still is the stored one, and reads the text only when it is not.
void TestLocalLiveHub::shared_texts_in_memory_are_checked_by_version()
{
    MemoryStore store;
    LocalLiveHub hub(store, [this] { return _now; }, true);
    store.written[5] = {"first", "2026-01-01T00:00:00.000Z", 1};
    const TextBytes first = current_of(hub, 5)->text;
    QCOMPARE(first->view(), std::string_view("first"));
    QCOMPARE(current_of(hub, 5)->text, first); // asked, and still the one held
    QCOMPARE(store.loads, 2);
    store.written[5] = {"second", "2026-01-01T00:00:01.000Z", 2}; // from another instance
    QCOMPARE(current_of(hub, 5)->text->view(), std::string_view("second"));
}

void TestLocalLiveHub::a_text_stays_until_it_is_stored()
{
    TextBudget budget(_network, 1 << 20);
    MemoryStore store;
    LocalLiveHub hub(store, [this] { return _now; });
    hub.publish(3, text_of(budget, "older"));
    const TextBytes older = store.handed.at(3).text;
    hub.publish(3, text_of(budget, "newer"));
    hub.stored(3, LiveText{older, {}}); // the newer one is not stored yet
    QCOMPARE(current_of(hub, 3)->text->view(), std::string_view("newer"));
    QCOMPARE(store.loads, 0);
}

// Instances on one database: pages hear texts once stored, from this instance or from
// others, by version; an older version after a newer one is dropped.
void TestLocalLiveHub::shared_pages_follow_versions_never_back()
{
    TextBudget budget(_network, 1 << 20);
    MemoryStore store;
    store.written[3] = {"first", "t1", 1};
    LocalLiveHub hub(store, [this] { return _now; }, true);
    std::vector<std::pair<qint64, bool>> watches;
    hub.on_watch = [&watches](qint64 user, bool watched) { watches.emplace_back(user, watched); };
    const auto page = std::make_shared<RecordingPage>(3);
    hub.subscribe(page);
    QCOMPARE(watches, (std::vector<std::pair<qint64, bool>>{{3, true}}));
    QCOMPARE(page->messages.size(), size_t(1));
    QCOMPARE(text_in(page->messages.back()), QStringLiteral("first"));

    hub.publish(3, text_of(budget, "mine"));
    QCOMPARE(page->messages.size(), size_t(1)); // not before it is stored
    LiveText mine = store.handed.at(3);
    mine.version = 3;
    hub.arrived(3, LiveText{std::make_shared<const Bytes>(std::string_view("theirs")), "t2", 2});
    QCOMPARE(text_in(page->messages.back()), QStringLiteral("theirs"));
    hub.stored(3, mine);
    QCOMPARE(text_in(page->messages.back()), QStringLiteral("mine"));
    hub.arrived(3, LiveText{std::make_shared<const Bytes>(std::string_view("late")), "t2", 2});
    hub.arrived(3, LiveText{std::make_shared<const Bytes>(std::string_view("again")), "t3", 3});
    QCOMPARE(page->messages.size(), size_t(3));
    QCOMPARE(current_of(hub, 3)->text->view(), std::string_view("mine"));
    QCOMPARE(budget.used() - budget.kept(), std::size_t(0));

    hub.arrived(4, LiveText{std::make_shared<const Bytes>(std::string_view("nobody watches")), "t", 1});
    hub.unsubscribe(page.get());
    QCOMPARE(watches.back(), std::make_pair(qint64(3), false));
    hub.arrived(3, LiveText{std::make_shared<const Bytes>(std::string_view("gone")), "t4", 4});
    QCOMPARE(page->messages.size(), size_t(3));
}

// Readers that ask while the store reads a text back wait for that one read; a text
// published meanwhile is newer than what comes back, and is what they get.
void TestLocalLiveHub::readers_waiting_for_a_load_share_it()
{
    TextBudget budget(_network, 1 << 20);
    MemoryStore store;
    store.deferred = true;
    store.written[3] = {"stored", "t1", 1};
    LocalLiveHub hub(store, [this] { return _now; });
    std::vector<std::string> got;
    const auto reader = [&got](std::optional<LiveText> text, DbStatus status) {
        got.push_back(text ? std::string(text->text->view()) : "none:" + std::to_string(int(status)));
    };
    hub.current(3, reader);
    hub.current(3, reader);
    QCOMPARE(store.loads, 1);
    QVERIFY(got.empty());
    store.answer_loads();
    QCOMPARE(got, (std::vector<std::string>{"stored", "stored"}));

    hub.current(4, reader);
    hub.publish(4, text_of(budget, "published meanwhile"));
    store.answer_loads();
    QCOMPARE(got.back(), std::string("published meanwhile"));

    // Published, stored and let go while an older text was being read back: the
    // older one must not take its place.
    store.written[6] = {"older", "t1", 1};
    hub.current(6, reader);
    hub.publish(6, text_of(budget, "newer"));
    LiveText newer = std::exchange(store.handed.at(6), {});
    auto older_read = std::move(store.waiting);
    store.waiting.clear();
    store.written[6] = {"newer", newer.updated_at, 2};
    hub.stored(6, newer);
    newer.text.reset();
    store.waiting = std::move(older_read);
    store.written[6] = {"older", "t1", 1}; // what that read saw
    store.answer_loads();
    store.written[6] = {"newer", "t2", 2};
    store.answer_loads(); // a read again, if the hub had let go of the newer text
    QCOMPARE(got.back(), std::string("newer"));
    QCOMPARE(current_of(hub, 6)->text->view(), std::string_view("newer"));

    hub.current(5, reader);
    store.answer_loads();
    QCOMPARE(got.back(), "none:" + std::to_string(int(DbStatus::NotFound)));
}

// A page whose address was checked before the user took a new link, and that joins
// only after, is closed rather than fed the user's texts.
void TestLocalLiveHub::a_new_link_keeps_out_pages_checked_before_it()
{
    TextBudget budget(_network, 1 << 20);
    MemoryStore store;
    LocalLiveHub hub(store, [this] { return _now; });
    const std::uint64_t checked = hub.generation();
    const auto other_user = std::make_shared<RecordingPage>(8);
    hub.close_pages(7);
    const auto late = std::make_shared<RecordingPage>(7);
    hub.subscribe(late, checked);
    hub.subscribe(other_user, checked); // another user's link still holds
    hub.publish(7, text_of(budget, "after the new link"));
    hub.publish(8, text_of(budget, "for the other user"));
    QVERIFY(late->closed);
    QVERIFY(late->messages.empty());
    QVERIFY(!other_user->closed);
    QCOMPARE(other_user->messages.size(), size_t(1));
    const auto fresh = std::make_shared<RecordingPage>(7);
    hub.subscribe(fresh, hub.generation());
    QVERIFY(!fresh->closed);
    QCOMPARE(text_in(fresh->messages.back()), QStringLiteral("after the new link"));
    hub.unsubscribe(fresh.get());
    hub.unsubscribe(other_user.get());
}

// Each page gets its part with its place and the list; pages of one part share it.
void TestLocalLiveHub::pages_of_a_long_text_get_their_part()
{
    TextBudget budget(_network, 4 << 20);
    MemoryStore store;
    LocalLiveHub hub(store, [this] { return _now; }, LocalLiveHub::Options{false, PageLayout::MIN_PART_CHARS, {}}, &budget);
    std::string text = "--- FILE: src/long.c ---";
    for (int line = 1; line <= 2000; ++line)
        text += "\n" + std::to_string(line) + " | int value_" + std::to_string(line) + " = 0;";
    const auto first = std::make_shared<RecordingPage>(3, 0);
    const auto second = std::make_shared<RecordingPage>(3, 1);
    const auto second_too = std::make_shared<RecordingPage>(3, 1);
    for (const auto& page : {first, second, second_too})
        hub.subscribe(page);
    hub.publish(3, text_of(budget, text));
    QCOMPARE(second->messages.back(), second_too->messages.back());
    const QJsonObject one = json_of(first->messages.back());
    const QJsonObject two = json_of(second->messages.back());
    QCOMPARE(one.value(QStringLiteral("part")).toInt(), 1);
    QCOMPARE(two.value(QStringLiteral("part")).toInt(), 2);
    const int parts = two.value(QStringLiteral("parts")).toInt();
    QVERIFY(parts >= 4);
    QCOMPARE(two.value(QStringLiteral("list")).toArray().size(), parts);
    QVERIFY(one.value(QStringLiteral("text")).toString().startsWith(QStringLiteral("--- FILE: src/long.c ---\n1 | ")));
    QVERIFY(two.value(QStringLiteral("text")).toString().startsWith(QStringLiteral("--- FILE: src/long.c (continued) ---\n")));
    QVERIFY(one.value(QStringLiteral("text")).toString().size() <= int(PageLayout::MIN_PART_CHARS));
    // What pages are sent is kept, and charged as such.
    QVERIFY(budget.kept() >= first->messages.back()->size() + second->messages.back()->size());
    for (const auto& page : {first, second, second_too})
        hub.unsubscribe(page.get());
}

// A refusal reaches every publisher of the user; a receipt only those that asked.
void TestLocalLiveHub::publishers_hear_refusals_and_asked_for_receipts()
{
    TextBudget budget(_network, 1 << 20);
    MemoryStore store;
    LocalLiveHub hub(store, [this] { return _now; });
    const auto asking = std::make_shared<RecordingPage>(3);
    const auto quiet = std::make_shared<RecordingPage>(3);
    hub.add_publisher(asking, true);
    hub.add_publisher(quiet, false);
    hub.publish(3, text_of(budget, "poison"));
    const TextBytes poison = store.handed.at(3).text;
    hub.refused(3, poison, QStringLiteral("Not \"stored\"."));
    QCOMPARE(json_of(asking->messages.back()).value(QStringLiteral("error")).toString(), QStringLiteral("Not \"stored\"."));
    QCOMPARE(quiet->messages.size(), size_t(1));
    LiveText read{poison, "t", 0, {}};
    hub.read(3, read);
    QCOMPARE(asking->messages.size(), size_t(2));
    QCOMPARE(json_of(asking->messages.back()).value(QStringLiteral("read")).toString(), QString::fromStdString(read.id));
    QCOMPARE(quiet->messages.size(), size_t(1));
    hub.remove_publisher(asking.get());
    hub.remove_publisher(quiet.get());
}

QTEST_GUILESS_MAIN(TestLocalLiveHub)
#include "tst_local_live_hub.moc"
