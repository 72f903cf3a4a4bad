#include "server/local_live_hub.h"

#include "server/live_text_store.h"
#include "server/service_database.h"
#include "server/text_budget.h"
#include "engine/text_id.h"

#include <algorithm>
#include <bit>

#include <emmintrin.h>

LocalLiveHub::LocalLiveHub(LiveTextStore& store, std::function<QDateTime()> clock, bool shared)
    : _store(store), _clock(std::move(clock)), _shared(shared)
{
}

LocalLiveHub::~LocalLiveHub() = default;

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

} // namespace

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
    std::unique_ptr<char[]> data(new char[size]);
    char* out = std::copy(START.begin(), START.end(), data.get());
    out = write_json_string(out, text);
    out = std::copy(MIDDLE.begin(), MIDDLE.end(), out);
    out = write_json_string(out, updated_at);
    out = std::copy(ID.begin(), ID.end(), out);
    out = write_json_string(out, id);
    std::copy(END.begin(), END.end(), out);
    return Bytes(std::move(data), size, size);
}

const std::string& LocalLiveHub::id_of(LiveText& text)
{
    if (text.id.empty() && text.text)
        text.id = TextId::of(QByteArrayView(text.text->data(), qsizetype(text.text->size()))).toStdString();
    return text.id;
}

void LocalLiveHub::publish(qint64 user_id, TextBytes text)
{
    LiveText live{std::move(text), ServiceDatabase::timestamp(_clock()).toStdString(), 0, {}};
    _store.store(user_id, live);
    if (_shared)
        return; // the pages get it once it is stored, with its version
    User& user = _users[user_id];
    user.text = std::move(live);
    user.stored = false;
    user.message.reset();
    _send(user);
}

void LocalLiveHub::_send(User& user)
{
    if (user.pages.empty())
        return;
    const TextBytes message = _message_of(user);
    for (const std::weak_ptr<Page>& page : user.pages) {
        if (const auto open = page.lock())
            open->send(message);
    }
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
    user.message.reset();
    _send(user);
}

TextBytes LocalLiveHub::_message_of(User& user)
{
    if (!user.message && user.text)
        user.message = std::make_shared<const Bytes>(
            page_message(user.text->text->view(), user.text->updated_at, id_of(*user.text)));
    return user.message;
}

std::optional<LiveText> LocalLiveHub::current(qint64 user_id)
{
    const auto found = _users.find(user_id);
    if (found != _users.end() && found->second.text) {
        id_of(*found->second.text); // once per text, for the readers that follow
        return found->second.text;
    }
    std::optional<StoredText> stored = _store.load(user_id);
    if (!stored)
        return std::nullopt;
    LiveText live{std::make_shared<const Bytes>(stored->text), std::move(stored->updated_at), stored->version, {}};
    if (found != _users.end()) // pages watch the user: keep it for them
        found->second.text = live;
    return live;
}

void LocalLiveHub::subscribe(const std::shared_ptr<Page>& page)
{
    const qint64 user_id = page->watched_user();
    // Watched first: a text announced while the current one is read is not missed.
    const bool first = _users.find(user_id) == _users.end() || _users[user_id].pages.empty();
    if (first && on_watch)
        on_watch(user_id, true);
    const std::optional<LiveText> live = current(user_id);
    User& user = _users[user_id];
    user.pages.push_back(page);
    if (live && !user.text)
        user.text = live;
    if (user.text)
        user.shown_version = std::max(user.shown_version, user.text->version);
    if (const TextBytes message = _message_of(user)) {
        page->send(message);
        read(user_id, *user.text);
    }
}

// Closing a page unsubscribes it, so the list is taken first.
void LocalLiveHub::close_pages(qint64 user_id)
{
    const auto found = _users.find(user_id);
    if (found == _users.end())
        return;
    const std::vector<std::weak_ptr<Page>> pages = found->second.pages;
    for (const std::weak_ptr<Page>& page : pages) {
        if (const auto open = page.lock())
            open->close();
    }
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
    if (_shared) {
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
    if (_shared && on_watch)
        on_watch(user_id, false);
    if (found->second.stored || _shared)
        _users.erase(found);
    else
        found->second.message.reset();
}

void LocalLiveHub::flush()
{
    _store.flush();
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
    _send_receipt(user_id, id, at);
    if (on_read)
        on_read(user_id, id, at);
}

void LocalLiveHub::receipt(qint64 user_id, const std::string& id, const std::string& at)
{
    _send_receipt(user_id, id, at);
}

void LocalLiveHub::_send_receipt(qint64 user_id, const std::string& id, const std::string& at)
{
    const auto found = _receipt_sockets.find(user_id);
    if (found == _receipt_sockets.end())
        return;
    const std::string message = "{\"read\":\"" + id + "\",\"at\":\"" + at + "\"}";
    const TextBytes bytes = std::make_shared<const Bytes>(message);
    for (const std::weak_ptr<Page>& socket : found->second) {
        if (const auto open = socket.lock())
            open->send(bytes);
    }
}

void LocalLiveHub::subscribe_receipts(const std::shared_ptr<Page>& publisher)
{
    _receipt_sockets[publisher->watched_user()].push_back(publisher);
}

void LocalLiveHub::unsubscribe_receipts(const Page* publisher)
{
    const auto found = _receipt_sockets.find(publisher->watched_user());
    if (found == _receipt_sockets.end())
        return;
    std::erase_if(found->second, [publisher](const std::weak_ptr<Page>& entry) {
        const auto open = entry.lock();
        return !open || open.get() == publisher;
    });
    if (found->second.empty()) {
        _receipt_sockets.erase(found);
        _last_receipt.erase(publisher->watched_user());
    }
}
