#include "server/local_live_hub.h"

#include "server/live_text_store.h"
#include "server/service_database.h"
#include "server/text_budget.h"
#include "engine/text_id.h"

#include <algorithm>
#include <bit>

#include <emmintrin.h>

namespace {

constexpr char HEX[] = "0123456789abcdef";

bool needs_escape(char c)
{
    return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
}

// The next byte at or after `at` that JSON escapes (a control byte, '"' or '\\'), or
// `end`; sixteen bytes at a time, since code text has one every few dozen bytes.
const char* next_escape(const char* at, const char* end)
{
    const __m128i controls = _mm_set1_epi8(0x1f);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; end - at >= 16; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // max(b, 0x1f) == 0x1f exactly for the bytes up to 0x1f, compared unsigned.
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(bytes, controls), controls),
                                         _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        const unsigned mask = unsigned(_mm_movemask_epi8(hit));
        if (mask != 0)
            return at + std::countr_zero(mask);
    }
    return std::find_if(at, end, needs_escape);
}

// The size of `value` as the body of a JSON string.
std::size_t json_string_size(std::string_view value)
{
    std::size_t size = value.size();
    const char* const end = value.data() + value.size();
    for (const char* at = next_escape(value.data(), end); at != end; at = next_escape(at + 1, end)) {
        const char c = *at;
        size += c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' ? 1 : 5;
    }
    return size;
}

// Writes `value` as the body of a JSON string at `out`: runs that need no escape are
// copied whole. Returns the end.
char* write_json_string(char* out, std::string_view value)
{
    const char* at = value.data();
    const char* const end = at + value.size();
    while (at < end) {
        const char* run = next_escape(at, end);
        out = std::copy(at, run, out);
        if (run == end)
            break;
        const char c = *run;
        const auto byte = static_cast<unsigned char>(c);
        *out++ = '\\';
        if (c == '"' || c == '\\') {
            *out++ = c;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            *out++ = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
        } else {
            out = std::copy_n("u00", 3, out);
            *out++ = HEX[byte >> 4];
            *out++ = HEX[byte & 0xf];
        }
        at = run + 1;
    }
    return out;
}

// The list of parts as a JSON array of their summaries.
std::string parts_list(const PageLayout& layout)
{
    std::string list = "[";
    for (std::size_t i = 0; i < layout.count(); ++i) {
        const std::string summary = PageLayout::summary(layout.part(i));
        list += i == 0 ? "\"" : ",\"";
        const std::size_t at = list.size();
        list.resize(at + json_string_size(summary));
        write_json_string(list.data() + at, summary);
        list += '"';
    }
    return list + "]";
}

// Layouts of texts below this are worked out at once: it takes well under a millisecond.
constexpr std::size_t INLINE_LAYOUT_BYTES = 1 << 20;

} // namespace

LocalLiveHub::LocalLiveHub(LiveTextStore& store, std::function<QDateTime()> clock, Options options, TextBudget* budget)
    : _store(store), _clock(std::move(clock)), _options(std::move(options)), _budget(budget)
{
    _options.part_chars = std::clamp(_options.part_chars, PageLayout::MIN_PART_CHARS, PageLayout::MAX_PART_CHARS);
}

LocalLiveHub::~LocalLiveHub()
{
    *_alive = false;
}

// JSON with the text as it is: only what JSON demands is escaped. One pass measures,
// one writes, into a block of exactly the message's size.
Bytes LocalLiveHub::page_message(std::string_view text, std::string_view updated_at, std::string_view id)
{
    constexpr std::string_view START = "{\"text\":\"";
    constexpr std::string_view MIDDLE = "\",\"updated_at\":\"";
    constexpr std::string_view ID = "\",\"id\":\"";
    constexpr std::string_view END = "\"}";
    const std::size_t size = START.size() + json_string_size(text) + MIDDLE.size() + json_string_size(updated_at) +
                             ID.size() + json_string_size(id) + END.size();
    Block data = allocate_block(size);
    char* out = std::copy(START.begin(), START.end(), data.get());
    out = write_json_string(out, text);
    out = std::copy(MIDDLE.begin(), MIDDLE.end(), out);
    out = write_json_string(out, updated_at);
    out = std::copy(ID.begin(), ID.end(), out);
    out = write_json_string(out, id);
    std::copy(END.begin(), END.end(), out);
    return Bytes(std::move(data), size, size);
}

// A part past the last (the text got shorter) has no text: the page says so and
// shows the list.
Bytes LocalLiveHub::part_message(const LiveText& text, const PageLayout& layout, std::size_t index)
{
    std::string visible;
    if (index < layout.count()) {
        const PageLayout::Part& part = layout.part(index);
        const std::string_view slice = text.text->view().substr(part.begin, part.end - part.begin);
        if (!part.continued_header.empty())
            visible.reserve(part.continued_header.size() + 1 + slice.size());
        if (!part.continued_header.empty())
            visible.append(part.continued_header).append("\n");
        visible.append(slice);
    }
    const Bytes base = page_message(visible, text.updated_at, text.id);
    const std::string tail = ",\"part\":" + std::to_string(index + 1) + ",\"parts\":" + std::to_string(layout.count()) +
                             ",\"list\":" + parts_list(layout) + "}";
    const std::size_t size = base.size() - 1 + tail.size();
    Block data = allocate_block(size);
    char* out = std::copy_n(base.data(), base.size() - 1, data.get()); // without its closing brace
    std::copy(tail.begin(), tail.end(), out);
    return Bytes(std::move(data), size, size);
}

const std::string& LocalLiveHub::id_of(LiveText& text)
{
    if (text.id.empty() && text.text)
        text.id = TextId::of(QByteArrayView(text.text->data(), qsizetype(text.text->size()))).toStdString();
    return text.id;
}

TextBytes LocalLiveHub::_kept(Bytes&& bytes)
{
    if (_budget)
        return _budget->keep(std::move(bytes));
    return std::make_shared<const Bytes>(std::move(bytes));
}

void LocalLiveHub::publish(qint64 user_id, TextBytes text)
{
    LiveText live{std::move(text), ServiceDatabase::timestamp(_clock()).toStdString(), 0, {}};
    _store.store(user_id, live);
    if (_options.shared)
        return; // the pages get it once it is stored, with its version
    _recent.erase(user_id);
    _cool(user_id);
    ++_published[user_id];
    User& user = _users[user_id];
    user.text = std::move(live);
    user.stored = false;
    user.messages.clear();
    _send(user_id);
}

// Only users with pages here are held; a text older than the pages' is dropped.
void LocalLiveHub::arrived(qint64 user_id, LiveText text)
{
    const auto found = _users.find(user_id);
    if (found == _users.end() || found->second.pages.empty() || text.version <= found->second.shown_version)
        return;
    User& user = found->second;
    user.shown_version = text.version;
    user.text = std::move(text);
    user.messages.clear();
    _send(user_id);
}

// Every page of the user gets the message of its part, once the text's layout is known.
void LocalLiveHub::_send(qint64 user_id)
{
    const auto found = _users.find(user_id);
    if (found == _users.end() || found->second.pages.empty() || !found->second.text)
        return;
    id_of(*found->second.text);
    const TextBytes bytes = found->second.text->text;
    layout(*found->second.text, [this, user_id, bytes](std::shared_ptr<const PageLayout> layout) {
        const auto user = _users.find(user_id);
        if (user == _users.end() || !user->second.text || user->second.text->text != bytes)
            return; // a newer text came meanwhile and has its own layout on the way
        const std::vector<std::weak_ptr<Page>> pages = user->second.pages;
        for (const std::weak_ptr<Page>& page : pages) {
            if (const auto open = page.lock())
                _send_to(user->second, open, layout);
        }
    });
}

void LocalLiveHub::_send_to(User& user, const std::shared_ptr<Page>& page, const std::shared_ptr<const PageLayout>& layout)
{
    const std::size_t index = page->watched_part();
    TextBytes& message = user.messages[index];
    if (!message) {
        message = layout->count() <= 1 && index == 0
                      ? _kept(page_message(user.text->text->view(), user.text->updated_at, id_of(*user.text)))
                      : _kept(part_message(*user.text, *layout, index));
    }
    page->send(message);
}

void LocalLiveHub::layout(const LiveText& text, Layout done)
{
    const Bytes* key = text.text.get();
    const auto known = _layouts.find(key);
    if (known != _layouts.end() && !known->second.first.expired()) {
        done(known->second.second);
        return;
    }
    const auto remember = [this, key, bytes = std::weak_ptr<const Bytes>(text.text)](std::shared_ptr<const PageLayout> layout) {
        std::erase_if(_layouts, [](const auto& entry) { return entry.second.first.expired(); });
        if (!bytes.expired())
            _layouts[key] = {bytes, layout};
    };
    if (text.text->size() < INLINE_LAYOUT_BYTES || !_options.off_thread) {
        auto layout = PageLayout::of(text.text->view(), _options.part_chars);
        remember(layout);
        done(std::move(layout));
        return;
    }
    std::vector<Layout>& waiting = _laying_out[key];
    waiting.push_back(std::move(done));
    if (waiting.size() > 1)
        return; // already on its way
    auto result = std::make_shared<std::shared_ptr<const PageLayout>>();
    _options.off_thread(
        [result, bytes = text.text, chars = _options.part_chars] { *result = PageLayout::of(bytes->view(), chars); },
        [this, alive = _alive, key, result, remember] {
            if (!*alive)
                return;
            remember(*result);
            const std::vector<Layout> waiters = std::exchange(_laying_out[key], {});
            _laying_out.erase(key);
            for (const Layout& waiter : waiters)
                waiter(*result);
        });
}

void LocalLiveHub::current(qint64 user_id, Current done)
{
    const auto found = _users.find(user_id);
    if (found != _users.end() && found->second.text) {
        id_of(*found->second.text); // once per text, for the readers that follow
        done(found->second.text, DbStatus::Ok);
        return;
    }
    std::optional<LiveText> recent = _recent_text(user_id);
    // Alone, this instance sees every new text of its users: what it holds is current.
    // Beside others, the store says whether it still is (without reading it again).
    if (recent && !_options.shared) {
        done(std::move(recent), DbStatus::Ok);
        return;
    }
    Loading& loading = _loading[user_id];
    loading.waiting.push_back(std::move(done));
    if (loading.waiting.size() > 1)
        return; // one read for all who ask meanwhile
    const qint64 known = recent && recent->version > 0 ? recent->version : 0;
    if (known > 0)
        loading.held = std::move(recent);
    _load(user_id, known);
}

void LocalLiveHub::_load(qint64 user_id, qint64 known_version)
{
    _loading[user_id].published = _published[user_id];
    _store.load(user_id, known_version, [this, alive = _alive, user_id](DbResult<LiveText> result) {
        if (*alive)
            _loaded(user_id, std::move(result));
    });
}

// A text published meanwhile is newer than the one read back, and is what the waiting
// readers get. One read back is kept while anyone holds it, and for the user's pages.
void LocalLiveHub::_loaded(qint64 user_id, DbResult<LiveText> result)
{
    Loading loading = std::move(_loading[user_id]);
    _loading.erase(user_id);
    const std::vector<Current>& waiting = loading.waiting;
    if (result && !result->text) { // still the text held
        if (loading.held && loading.held->version == result->version)
            result = std::move(*loading.held);
        else
            result = DbResult<LiveText>::fail(DbStatus::Failed, QStringLiteral("The stored text went missing."));
    }
    const auto user = _users.find(user_id);
    const bool in_memory = user != _users.end() && user->second.text;
    // What was read may be older than a text published here meanwhile (stored and
    // remembered, or gone from memory: then read again), or than one remembered with a
    // newer version.
    if (result && !in_memory) {
        const bool overtaken = _published[user_id] != loading.published;
        std::optional<LiveText> recent = _recent_text(user_id);
        if (recent && (overtaken || recent->version > result->version)) {
            result = std::move(*recent);
        } else if (overtaken) {
            _loading[user_id].waiting = std::move(loading.waiting);
            _load(user_id, 0);
            return;
        }
    }
    std::optional<LiveText> text;
    DbStatus status = result.status();
    if (in_memory) {
        text = user->second.text;
        status = DbStatus::Ok;
    } else if (result) {
        text = std::move(*result);
        id_of(*text);
        const bool keep = !_budget || _budget->may_keep(text->text->size());
        if (keep)
            _remember_recent(user_id, *text);
        if (keep && user != _users.end() && !user->second.pages.empty()) {
            user->second.text = text;
            user->second.shown_version = std::max(user->second.shown_version, text->version);
        }
    }
    for (const Current& done : waiting)
        done(text, status);
}

void LocalLiveHub::subscribe(const std::shared_ptr<Page>& page, std::uint64_t checked_at)
{
    const qint64 user_id = page->watched_user();
    if (closed_since(user_id, checked_at)) {
        page->close(); // its address was retired after it was checked
        return;
    }
    // Watched first: a text announced while the current one is read is not missed.
    const bool first = _users.find(user_id) == _users.end() || _users[user_id].pages.empty();
    if (first && on_watch)
        on_watch(user_id, true);
    _users[user_id].pages.push_back(page);
    const std::weak_ptr<Page> watcher = page;
    current(user_id, [this, user_id, watcher](std::optional<LiveText> text, DbStatus) {
        const auto open = watcher.lock();
        const auto user = _users.find(user_id);
        if (!open || user == _users.end())
            return;
        const bool subscribed = std::any_of(user->second.pages.begin(), user->second.pages.end(),
                                            [&open](const std::weak_ptr<Page>& entry) { return entry.lock() == open; });
        if (!subscribed)
            return;
        if (!user->second.text && text) {
            user->second.text = std::move(text);
            user->second.shown_version = std::max(user->second.shown_version, user->second.text->version);
        }
        if (!user->second.text)
            return;
        read(user_id, *user->second.text);
        const TextBytes bytes = user->second.text->text;
        layout(*user->second.text, [this, user_id, watcher, bytes](std::shared_ptr<const PageLayout> layout) {
            const auto subscriber = watcher.lock();
            const auto found = _users.find(user_id);
            if (subscriber && found != _users.end() && found->second.text && found->second.text->text == bytes)
                _send_to(found->second, subscriber, layout);
        });
    });
}

// Closing a page unsubscribes it, so the list is taken first.
void LocalLiveHub::close_pages(qint64 user_id)
{
    _closed_at[user_id] = ++_generation;
    const auto found = _users.find(user_id);
    if (found == _users.end())
        return;
    const std::vector<std::weak_ptr<Page>> pages = found->second.pages;
    for (const std::weak_ptr<Page>& page : pages) {
        if (const auto open = page.lock())
            open->close();
    }
}

bool LocalLiveHub::closed_since(qint64 user_id, std::uint64_t generation) const
{
    const auto found = _closed_at.find(user_id);
    return found != _closed_at.end() && found->second > generation;
}

void LocalLiveHub::unsubscribe(const Page* page)
{
    const qint64 user_id = page->watched_user();
    const auto found = _users.find(user_id);
    if (found == _users.end())
        return;
    std::erase_if(found->second.pages, [page](const std::weak_ptr<Page>& entry) {
        const auto open = entry.lock();
        return !open || open.get() == page;
    });
    _forget_if_unneeded(user_id);
}

void LocalLiveHub::stored(qint64 user_id, const LiveText& text)
{
    TextBudget::settle(text.text);
    if (_options.shared) {
        arrived(user_id, text);
        return;
    }
    const auto found = _users.find(user_id);
    if (found == _users.end() || !found->second.text || found->second.text->text != text.text)
        return;
    found->second.stored = true;
    _forget_if_unneeded(user_id);
}

// A text that is stored and that no page watches is read back when asked for.
void LocalLiveHub::_forget_if_unneeded(qint64 user_id)
{
    const auto found = _users.find(user_id);
    if (found == _users.end() || !found->second.pages.empty())
        return;
    if (_options.shared && on_watch)
        on_watch(user_id, false);
    if (found->second.stored || _options.shared) {
        if (found->second.text)
            _remember_recent(user_id, *found->second.text);
        _users.erase(found);
    } else {
        found->second.messages.clear();
    }
}

// The newest few are held, while the kept texts leave publishers most of the budget;
// the others stay only while a reader still sends them.
void LocalLiveHub::_remember_recent(qint64 user_id, const LiveText& text)
{
    std::erase_if(_recent, [](const auto& entry) { return entry.second.text.expired(); });
    _recent[user_id] = {text.text, text.updated_at, text.version, text.id};
    _cool(user_id);
    if (_budget && !_budget->may_keep(0))
        return;
    _warm.push_front({user_id, text.text, std::chrono::steady_clock::now()});
    if (_warm.size() > WARM_TEXTS)
        _warm.pop_back();
}

void LocalLiveHub::_cool(qint64 user_id)
{
    std::erase_if(_warm, [user_id](const Warm& entry) { return entry.user_id == user_id; });
}

bool LocalLiveHub::cool_down(std::chrono::steady_clock::time_point now)
{
    const std::size_t cooled = std::erase_if(_warm, [now](const Warm& entry) { return now - entry.used >= WARM_TIME; });
    std::erase_if(_recent, [](const auto& entry) { return entry.second.text.expired(); });
    return cooled > 0;
}

std::optional<LiveText> LocalLiveHub::_recent_text(qint64 user_id)
{
    const auto recent = _recent.find(user_id);
    if (recent == _recent.end())
        return std::nullopt;
    TextBytes bytes = recent->second.text.lock();
    if (!bytes) { // not held, so not among the warm ones either
        _recent.erase(recent);
        return std::nullopt;
    }
    for (Warm& warm : _warm) {
        if (warm.user_id == user_id)
            warm.used = std::chrono::steady_clock::now();
    }
    return LiveText{std::move(bytes), recent->second.updated_at, recent->second.version, recent->second.id};
}

bool LocalLiveHub::flush(std::chrono::milliseconds wait)
{
    return _store.flush(wait);
}

// A receipt names the text by its id: {"read": "<id>", "at": "<time>"}.
void LocalLiveHub::read(qint64 user_id, LiveText& text)
{
    const std::string& id = id_of(text);
    const auto now = std::chrono::steady_clock::now();
    auto& last = _last_receipt[user_id];
    if (last.first == id && now - last.second < std::chrono::seconds(1))
        return;
    last = {id, now};
    const std::string at = ServiceDatabase::timestamp(_clock()).toStdString();
    receipt(user_id, id, at);
    if (on_read)
        on_read(user_id, id, at);
}

void LocalLiveHub::receipt(qint64 user_id, const std::string& id, const std::string& at)
{
    _send_to_publishers(user_id, "{\"read\":\"" + id + "\",\"at\":\"" + at + "\"}", true);
}

// {"error": "<reason>"}: the publisher's client shows it; it does not send the text again.
void LocalLiveHub::refused(qint64 user_id, const TextBytes& text, const QString& reason)
{
    // Nothing more will come of it: held no longer than pages need it.
    const auto found = _users.find(user_id);
    if (found != _users.end() && found->second.text && found->second.text->text == text) {
        found->second.stored = true;
        _forget_if_unneeded(user_id);
    }
    const std::string words = reason.toStdString();
    std::string message = "{\"error\":\"";
    const std::size_t at = message.size();
    message.resize(at + json_string_size(words));
    write_json_string(message.data() + at, words);
    _send_to_publishers(user_id, message + "\"}", false);
}

void LocalLiveHub::_send_to_publishers(qint64 user_id, const std::string& message, bool receipts_only)
{
    const auto found = _publishers.find(user_id);
    if (found == _publishers.end())
        return;
    const TextBytes bytes = std::make_shared<const Bytes>(message);
    const std::vector<Publisher> publishers = found->second;
    for (const Publisher& publisher : publishers) {
        if (receipts_only && !publisher.receipts)
            continue;
        if (const auto open = publisher.page.lock())
            open->send(bytes);
    }
}

void LocalLiveHub::add_publisher(const std::shared_ptr<Page>& publisher, bool receipts)
{
    _publishers[publisher->watched_user()].push_back({publisher, receipts});
}

void LocalLiveHub::remove_publisher(const Page* publisher)
{
    const auto found = _publishers.find(publisher->watched_user());
    if (found == _publishers.end())
        return;
    std::erase_if(found->second, [publisher](const Publisher& entry) {
        const auto open = entry.page.lock();
        return !open || open.get() == publisher;
    });
    if (found->second.empty()) {
        _publishers.erase(found);
        _last_receipt.erase(publisher->watched_user());
    }
}
