#include "sharing/secret_scanner.h"

#include "engine/sys_io.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include <immintrin.h>

namespace {

using std::string_view;

enum CharClass : unsigned short {
    UPPER = 1,
    LOWER = 2,
    DIGIT = 4,
    WORD_EXTRA = 8,    // "_" and "-": inside tokens and names
    VALUE_EXTRA = 16,  // what else a secret value may hold: + / = . ! @ # $ % ^ & * ~
    BASE64_EXTRA = 32, // + / =
    HEX = 64,
    DOT = 128,
    SPACE = 256, // space, tab and line breaks
};

constexpr std::array<unsigned short, 256> make_classes()
{
    std::array<unsigned short, 256> classes{};
    for (int c = 'A'; c <= 'Z'; ++c)
        classes[c] = UPPER;
    for (int c = 'a'; c <= 'z'; ++c)
        classes[c] = LOWER;
    for (int c = '0'; c <= '9'; ++c)
        classes[c] = DIGIT | HEX;
    for (int c = 0; c < 6; ++c) {
        classes['a' + c] |= HEX;
        classes['A' + c] |= HEX;
    }
    classes['_'] = classes['-'] = WORD_EXTRA;
    for (const char c : string_view("+/=.!@#$%^&*~"))
        classes[static_cast<unsigned char>(c)] = VALUE_EXTRA;
    for (const char c : string_view("+/="))
        classes[static_cast<unsigned char>(c)] |= BASE64_EXTRA;
    classes['.'] |= DOT;
    for (const char c : string_view(" \t\r\n"))
        classes[static_cast<unsigned char>(c)] = SPACE;
    return classes;
}

constexpr std::array<unsigned short, 256> CLASSES = make_classes();

bool is(char c, unsigned mask)
{
    return (CLASSES[static_cast<unsigned char>(c)] & mask) != 0;
}

constexpr unsigned LETTER = UPPER | LOWER;
constexpr unsigned ALNUM = LETTER | DIGIT;
constexpr unsigned WORD = ALNUM | WORD_EXTRA;
constexpr unsigned UPPER_DIGIT = UPPER | DIGIT;
constexpr unsigned BASE64 = ALNUM | BASE64_EXTRA;
// What an assigned value may hold (not "=", which ends one, but for base64's padding).
constexpr unsigned VALUE = WORD | VALUE_EXTRA;

// Whether `c` is one of `chars`, without a call: the set is a literal of a few characters.
constexpr bool one_of(char c, string_view chars)
{
    for (const char candidate : chars) {
        if (c == candidate)
            return true;
    }
    return false;
}

char lower(char c)
{
    return is(c, UPPER) ? char(c | 0x20) : c;
}

bool equals_lowercase(string_view text, string_view lower_word)
{
    if (text.size() != lower_word.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lower(text[i]) != lower_word[i])
            return false;
    }
    return true;
}

bool contains_lowercase(string_view text, string_view lower_needle)
{
    for (std::size_t i = 0; i + lower_needle.size() <= text.size(); ++i) {
        if (equals_lowercase(text.substr(i, lower_needle.size()), lower_needle))
            return true;
    }
    return false;
}

bool ends_with_lowercase(string_view text, string_view lower_word)
{
    return text.size() >= lower_word.size() && equals_lowercase(text.substr(text.size() - lower_word.size()), lower_word);
}

// How many characters of `mask` follow `from`, counting at most `limit`.
std::size_t run(string_view text, std::size_t from, unsigned mask, std::size_t limit)
{
    std::size_t n = 0;
    while (from + n < text.size() && n < limit && is(text[from + n], mask))
        ++n;
    return n;
}

std::uint64_t fingerprint(string_view secret)
{
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (const char c : secret)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}

// Shannon entropy of the characters of `value`, in bits per character.
double entropy(string_view value)
{
    std::array<int, 256> counts{};
    for (const char c : value)
        ++counts[static_cast<unsigned char>(c)];
    double bits = 0;
    const double n = double(value.size());
    for (const int count : counts) {
        if (count > 0) {
            const double p = count / n;
            bits -= p * std::log2(p);
        }
    }
    return bits;
}

// A value that stands for a secret rather than being one: "${DB_PASSWORD}", "$PASS",
// "<password>", "****", "xxxxxxxx", "your-api-key", "AKIAIOSFODNN7EXAMPLE", "changeme".
bool is_placeholder(string_view value)
{
    if (value.empty() || one_of(value[0], "${<%[(*"))
        return true;
    // A run of one character that makes much of the value: "sk_live_xxxxxxxx",
    // "0000000000000000" (but not the run of "A" that starts a Twitter token).
    std::size_t same = 1;
    std::size_t longest = 1;
    for (std::size_t i = 1; i < value.size(); ++i) {
        same = value[i] == value[i - 1] ? same + 1 : 1;
        longest = std::max(longest, same);
    }
    if (longest >= 8 && longest * 3 >= value.size())
        return true;
    // Words long enough or with a character that random letters and digits do not
    // hold by chance, searched for in the value's first 256 characters in small letters.
    std::array<char, 256> buffer;
    const std::size_t size = std::min(value.size(), buffer.size());
    std::transform(value.begin(), value.begin() + std::ptrdiff_t(size), buffer.begin(), lower);
    const string_view small(buffer.data(), size);
    for (const string_view word : {"example", "your-", "your_", "yourpass", "yourkey", "yourtoken", "yoursecret",
                                   "changeme", "change_me", "change-me", "placeholder", "redacted", "dummy", "sample",
                                   "replace", "insert", "fixme"}) {
        if (small.find(word) != string_view::npos)
            return true;
    }
    for (const string_view word : {"password", "passwd", "pass", "pwd", "secret", "token", "apikey", "api_key",
                                   "admin", "root", "user", "username", "test", "guest", "postgres", "mysql",
                                   "none", "null", "nil", "empty", "changeit", "letmein", "xyz", "foo", "bar"}) {
        if (equals_lowercase(value, word))
            return true;
    }
    return false;
}

// Values that the standards use as examples, and documentation and tests copy from
// them.
bool is_documented_example(string_view value)
{
    for (const string_view example :
         {// RFC 6749 and RFC 6750 (OAuth 2.0); "czZCaGRSa3F0Mz" is the Basic credentials of
          // their client "s6BhdRkqt3".
          "2YotnFZFEjr1zCsicMWpAA", "tGzv3JOkF0XG5Qx2TlKWIA", "SplxlOBeZQQYbYS6WxSbIA", "7Fjfp0ZBr1KtDRbnfVdmIw",
          "czZCaGRSa3F0Mz", "8xLOxBtZp8", "mF_9.B5f-4.1JqM", "s6BhdRkqt3", "gX1fBat3bV", "h480djs93hd8",
          // RFC 7009 (token revocation)
          "45ghiukldjahdnhzdauz", "agabcdefddddafdd",
          // RFC 5849 (OAuth 1.0)
          "ad180jjd733klru7", "9djdj82h48djs9d2", "hh5s93j4hdidpola", "hdk48Djdsa", "kd94hf93k423kf44",
          "pfkkdhi9sl3r4s00", "nnch734d00sl2jdk", "dh893hdasih9", "j49sk3j29djd", "wOJIO9A2W5mFwDgiDvZbTSMK",
          // RFC 7519 and jwt.io (JSON web tokens)
          "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c", "4twFt5NiznN84AWoo1d7KO1T_yoc0Z6XOpOVswacPZg"}) {
        if (value.starts_with(example))
            return true;
    }
    return false;
}

// Whether a value looks like random characters rather than words or a name: runs of
// digits among letters, or letters changing case often. A camelCase name changes case
// once a word ("currentSessionToken2": 5 times in 20), a random value every other
// character or so; "your-password-here" does not change at all.
bool looks_random(string_view value)
{
    int digits = 0, letters = 0, digit_runs = 0, changes = 0, consonants = 0, longest_consonants = 0;
    unsigned previous = 0;
    for (const char c : value) {
        if (is(c, SPACE))
            return false;
        const unsigned kind = CLASSES[static_cast<unsigned char>(c)] & (UPPER | LOWER | DIGIT);
        if (kind == DIGIT) {
            ++digits;
            if (previous != DIGIT)
                ++digit_runs;
        }
        if (kind == UPPER || kind == LOWER) {
            ++letters;
            // Small consonants in a row: capitals run long in acronyms ("HTTPS").
            const bool vowel = one_of(c, "aeiouy");
            consonants = vowel || kind == UPPER ? 0 : consonants + 1;
            longest_consonants = std::max(longest_consonants, consonants);
        } else {
            consonants = 0;
        }
        if (kind != 0 && previous != 0 && kind != previous)
            ++changes;
        if (kind != 0)
            previous = kind;
    }
    if (letters == 0)
        return false; // numbers, dates, IP addresses
    const double n = double(value.size());
    return digit_runs >= 3 || changes >= 0.35 * n || (digits > 0 && longest_consonants >= 5) ||
           longest_consonants >= 6;
}

struct Hit
{
    const char* rule;
    std::size_t begin;
    std::size_t end;
};

// A token rule: a literal prefix, then at least `min` and at most `max` characters of
// `body` (only `min` of them are read when `max` is 0: the rest of the token may be
// as long as it likes). A prefix that is rare in itself (`anywhere`) counts also right
// after a letter or digit, as in "\nghp_..." inside a JSON string; the others only
// where a word starts, or after such an escape. `shape` checks what the prefix and
// body alone cannot say.
struct TokenRule
{
    const char* rule;
    string_view prefix;
    unsigned body;
    std::uint16_t min;
    std::uint16_t max;
    bool anywhere;
    bool (*shape)(string_view token) = nullptr;
    // Where in the prefix the two characters are that the search looks for: common
    // first characters ("key-", "secret_") are found by a rarer pair further in.
    std::uint8_t anchor = 0;
};

// SendGrid: "SG." 22 characters "." 43 characters.
bool sendgrid_shape(string_view token)
{
    return token.size() == 69 && token[25] == '.' && token.substr(3, 22).find('.') == string_view::npos;
}

// Postman: "PMAK-" 24 hex "-" 34 hex.
bool postman_shape(string_view token)
{
    return token.size() == 64 && token[29] == '-';
}

// Grafana service account: "glsa_" 32 letters and digits "_" 8 hex.
bool grafana_shape(string_view token)
{
    return token.size() == 46 && token[37] == '_';
}

// A base64-encoded PEM block ("LS0tLS1CRUdJTi..." is "-----BEGIN"): a Kubernetes
// Secret's data. It holds a private key when the decoded header says so.
bool encoded_private_key_shape(string_view token)
{
    constexpr string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string decoded;
    unsigned bits = 0;
    int count = 0;
    for (const char c : token.substr(0, 80)) {
        const std::size_t value = ALPHABET.find(c);
        if (value == string_view::npos)
            break;
        bits = (bits << 6) | unsigned(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            decoded.push_back(char((bits >> count) & 0xff));
        }
    }
    const std::size_t header_end = decoded.find('\n');
    return decoded.substr(0, header_end).find("PRIVATE KEY") != std::string::npos;
}

constexpr std::array TOKEN_RULES = {
    TokenRule{"AWS access key id", "AKIA", UPPER_DIGIT, 16, 16, false, nullptr, 1},
    TokenRule{"AWS access key id", "ASIA", UPPER_DIGIT, 16, 16, false, nullptr, 2},
    TokenRule{"Google API key", "AIza", WORD, 35, 35, false, nullptr, 2},
    TokenRule{"age secret key", "AGE-SECRET-KEY-1", UPPER_DIGIT, 58, 58, true, nullptr, 2},
    TokenRule{"Firebase server key", "APA91b", WORD, 100, 0, true, nullptr, 2},
    TokenRule{"GitHub token", "ghp_", ALNUM, 36, 0, true},
    TokenRule{"GitHub token", "gho_", ALNUM, 36, 0, true},
    TokenRule{"GitHub token", "ghu_", ALNUM, 36, 0, true},
    TokenRule{"GitHub token", "ghs_", ALNUM, 36, 0, true},
    TokenRule{"GitHub token", "ghr_", ALNUM, 36, 0, true},
    TokenRule{"GitHub token", "github_pat_", WORD, 22, 0, true},
    TokenRule{"GitLab token", "glpat-", WORD, 20, 0, true},
    TokenRule{"Grafana token", "glsa_", WORD, 41, 41, true, grafana_shape},
    TokenRule{"Grafana token", "glc_", BASE64, 32, 0, true},
    TokenRule{"Slack token", "xoxb-", WORD, 10, 0, true},
    TokenRule{"Slack token", "xoxp-", WORD, 10, 0, true},
    TokenRule{"Slack token", "xoxa-", WORD, 10, 0, true},
    TokenRule{"Slack token", "xoxr-", WORD, 10, 0, true},
    TokenRule{"Slack token", "xoxs-", WORD, 10, 0, true},
    TokenRule{"Slack token", "xapp-", WORD, 10, 0, true},
    TokenRule{"Stripe live key", "sk_live_", ALNUM, 24, 0, true, nullptr, 1},
    TokenRule{"OpenAI API key", "sk-proj-", WORD, 40, 0, true, nullptr, 1},
    TokenRule{"Anthropic API key", "sk-ant-", WORD, 40, 0, true, nullptr, 1},
    TokenRule{"Stripe live key", "rk_live_", ALNUM, 24, 0, true, nullptr, 1},
    TokenRule{"npm token", "npm_", ALNUM, 36, 36, true},
    TokenRule{"PyPI token", "pypi-", WORD, 50, 0, true, nullptr, 3},
    TokenRule{"webhook secret", "whsec_", BASE64, 24, 0, true},
    TokenRule{"Alibaba Cloud access key id", "LTAI", ALNUM, 12, 24, false},
    TokenRule{"SendGrid API key", "SG.", WORD | DOT, 66, 66, false, sendgrid_shape},
    TokenRule{"New Relic API key", "NRAK-", UPPER_DIGIT, 27, 27, false},
    TokenRule{"Postman API key", "PMAK-", WORD, 59, 59, false, postman_shape},
    TokenRule{"Doppler token", "dp.pt.", ALNUM, 40, 0, false},
    TokenRule{"Doppler token", "dp.st.", ALNUM, 40, 0, false},
    TokenRule{"Doppler token", "dp.ct.", ALNUM, 40, 0, false},
    TokenRule{"Doppler token", "dp.sa.", ALNUM, 40, 0, false},
    TokenRule{"Doppler token", "dp.scim.", ALNUM, 40, 0, false},
    TokenRule{"Doppler token", "dp.audit.", ALNUM, 40, 0, false},
    TokenRule{"Notion token", "ntn_", ALNUM, 40, 0, true, nullptr, 1},
    TokenRule{"Notion token", "secret_", ALNUM, 43, 43, false, nullptr, 5},
    TokenRule{"Mailgun API key", "key-", ALNUM, 32, 32, false, nullptr, 2},
    TokenRule{"private key", "LS0tLS1CRUdJTi", BASE64, 40, 0, false, encoded_private_key_shape, 1},
    TokenRule{"Vault token", "hvs.", WORD, 24, 0, false},
    TokenRule{"Vault token", "hvb.", WORD, 24, 0, false},
    TokenRule{"Hugging Face token", "hf_", ALNUM, 34, 34, false},
    TokenRule{"DigitalOcean token", "dop_v1_", HEX, 64, 64, false, nullptr, 4},
    TokenRule{"DigitalOcean token", "doo_v1_", HEX, 64, 64, false, nullptr, 4},
    TokenRule{"Databricks token", "dapi", HEX, 32, 32, false},
    TokenRule{"Shopify token", "shpat_", HEX, 32, 32, false, nullptr, 1},
    TokenRule{"Shopify token", "shpss_", HEX, 32, 32, false, nullptr, 1},
    TokenRule{"Shopify token", "shpca_", HEX, 32, 32, false, nullptr, 1},
    TokenRule{"Shopify token", "shppa_", HEX, 32, 32, false, nullptr, 1},
    TokenRule{"Google OAuth client secret", "GOCSPX-", WORD, 28, 28, false, nullptr, 5},
    TokenRule{"Mapbox secret token", "sk.eyJ", WORD | DOT, 50, 0, false, nullptr, 1},
};

constexpr std::pair<char, char> anchor_of(const TokenRule& rule)
{
    return {rule.prefix[rule.anchor], rule.prefix[rule.anchor + 1]};
}

// The token rules in the order of their anchor's first character, and for each first
// character its range in that order.
constexpr std::array<unsigned char, TOKEN_RULES.size()> RULE_ORDER = [] {
    std::array<unsigned char, TOKEN_RULES.size()> order{};
    std::size_t next = 0;
    for (int c = 0; c < 256; ++c) {
        for (std::size_t r = 0; r < TOKEN_RULES.size(); ++r) {
            if (static_cast<unsigned char>(anchor_of(TOKEN_RULES[r]).first) == c)
                order[next++] = static_cast<unsigned char>(r);
        }
    }
    return order;
}();

struct RuleRange
{
    unsigned char first = 0;
    unsigned char last = 0;
};
constexpr std::array<RuleRange, 256> RULES_BY_ANCHOR = [] {
    std::array<RuleRange, 256> ranges{};
    for (unsigned char i = 0; i < RULE_ORDER.size(); ++i) {
        RuleRange& range = ranges[static_cast<unsigned char>(anchor_of(TOKEN_RULES[RULE_ORDER[i]]).first)];
        if (range.last == 0)
            range.first = i;
        range.last = static_cast<unsigned char>(i + 1);
    }
    return ranges;
}();

// Pairs of characters where something can start, besides the token rules' anchors:
// "eyJ"'s "yJ" (JSON web tokens), Discord bot tokens (the base64 of a user id, whose
// first digit makes "MT", "Mj", "Mz", "ND" ... "OT"), "BEGIN " of key blocks ("GI"), PuTTY's key files ("PuTTY-User..."'s "Y-"),
// "</" (XML elements), "'," and "\"," (a name and a value passed to a call, as in
// define('DB_PASSWORD', '...')).
constexpr std::array<std::pair<char, char>, 15> OTHER_ANCHORS = {
    {{'y', 'J'}, {'M', 'T'}, {'M', 'j'}, {'M', 'z'}, {'N', 'D'}, {'N', 'T'}, {'N', 'j'}, {'N', 'z'}, {'O', 'D'},
     {'O', 'T'}, {'G', 'I'}, {'Y', '-'}, {'<', '/'}, {'\'', ','}, {'"', ','}}};

// One bit for every pair of characters where a check starts; "=" and ":" start one
// whatever follows them.
struct AnchorTable
{
    std::array<std::uint64_t, 1024> bits{};

    constexpr void set(unsigned char a, unsigned char b) { bits[(a << 2) | (b >> 6)] |= std::uint64_t(1) << (b & 63); }
    constexpr bool test(unsigned char a, unsigned char b) const
    {
        return (bits[(a << 2) | (b >> 6)] >> (b & 63)) & 1;
    }
};

constexpr AnchorTable make_anchors()
{
    AnchorTable table;
    for (const TokenRule& rule : TOKEN_RULES) {
        const auto [a, b] = anchor_of(rule);
        table.set(static_cast<unsigned char>(a), static_cast<unsigned char>(b));
    }
    for (const auto& [a, b] : OTHER_ANCHORS)
        table.set(static_cast<unsigned char>(a), static_cast<unsigned char>(b));
    for (int b = 0; b < 256; ++b) {
        table.set('=', static_cast<unsigned char>(b));
        table.set(':', static_cast<unsigned char>(b));
    }
    return table;
}

constexpr AnchorTable ANCHORS = make_anchors();

// The search for anchors, 16 bytes at a time ("shufti"): every anchor's first
// character belongs to one of sixteen buckets, and a byte pair is a candidate when
// both its characters' nibbles are in a common bucket; the exact pair is then looked
// up. The buckets keep apart what would otherwise pair common characters ("s " or
// "to" in prose, "ST" in macros), so that few candidates are looked up.
int bucket_of(char first)
{
    switch (first) {
    case ':': case '=': return 0;
    case '"': case '\'': case '<': return 1;
    case 'A': case 'E': case 'I': case 'K': case 'X': return 2;
    case 'M': case 'N': case 'O': return 3;
    case 'L': case 'S': return 4;
    case 'G': case 'P': return 5;
    case 'g': return 6;
    case 'x': return 7;
    case 'i': case 'k': return 8;
    case 'n': return 9;
    case 'w': case 'y': case 'Y': return 10;
    case 'd': return 11;
    case 't': return 12;
    case 'h': return 13;
    case 'z': return 14;
    case 'v': return 15;
    default: return -1;
    }
}

struct Buckets
{
    // Buckets 0 to 7 and 8 to 15, by the low and the high nibble of each character.
    std::array<std::array<unsigned char, 16>, 2> first_low{}, first_high{}, second_low{}, second_high{};
    bool complete = true; // every anchor has a bucket
};

Buckets make_buckets()
{
    Buckets buckets;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            if (!ANCHORS.test(static_cast<unsigned char>(a), static_cast<unsigned char>(b)))
                continue;
            const int bucket = bucket_of(char(a));
            if (bucket < 0) {
                buckets.complete = false;
                continue;
            }
            const int set = bucket / 8;
            const auto bit = static_cast<unsigned char>(1u << (bucket % 8));
            buckets.first_low[set][a & 15] |= bit;
            buckets.first_high[set][a >> 4] |= bit;
            buckets.second_low[set][b & 15] |= bit;
            buckets.second_high[set][b >> 4] |= bit;
        }
    }
    return buckets;
}

const Buckets& buckets()
{
    static const Buckets made = make_buckets();
    return made;
}

// Writes the anchors in [from, to) to `out` (at most `room` of them; to + 1 must be a
// readable byte) and says where it stopped.
using FindAnchors = std::size_t (*)(const char* data, std::size_t from, std::size_t to, std::size_t* out,
                                    std::size_t room, std::size_t& found);

std::size_t find_anchors_plain(const char* data, std::size_t from, std::size_t to, std::size_t* out,
                               std::size_t room, std::size_t& found)
{
    found = 0;
    std::size_t p = from;
    for (; p < to && found < room; ++p) {
        if (ANCHORS.test(static_cast<unsigned char>(data[p]), static_cast<unsigned char>(data[p + 1])))
            out[found++] = p;
    }
    return p;
}

__attribute__((target("ssse3"))) std::size_t find_anchors_ssse3(const char* data, std::size_t from, std::size_t to,
                                                                 std::size_t* out, std::size_t room,
                                                                 std::size_t& found)
{
    const Buckets& b = buckets();
    const auto table = [](const std::array<unsigned char, 16>& t) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data()));
    };
    const __m128i first_low0 = table(b.first_low[0]), first_high0 = table(b.first_high[0]);
    const __m128i second_low0 = table(b.second_low[0]), second_high0 = table(b.second_high[0]);
    const __m128i first_low1 = table(b.first_low[1]), first_high1 = table(b.first_high[1]);
    const __m128i second_low1 = table(b.second_low[1]), second_high1 = table(b.second_high[1]);
    const __m128i nibble = _mm_set1_epi8(0x0f);
    found = 0;
    std::size_t p = from;
    // 16 pairs need 17 bytes; a block stops early only when `out` is nearly full.
    for (; p + 16 <= to && found + 16 <= room; p += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p + 1));
        const __m128i first_lo = _mm_and_si128(first, nibble);
        const __m128i first_hi = _mm_and_si128(_mm_srli_epi16(first, 4), nibble);
        const __m128i second_lo = _mm_and_si128(second, nibble);
        const __m128i second_hi = _mm_and_si128(_mm_srli_epi16(second, 4), nibble);
        // The buckets that both characters of each pair are in, for each set of eight.
        const __m128i common0 =
            _mm_and_si128(_mm_and_si128(_mm_shuffle_epi8(first_low0, first_lo), _mm_shuffle_epi8(first_high0, first_hi)),
                          _mm_and_si128(_mm_shuffle_epi8(second_low0, second_lo), _mm_shuffle_epi8(second_high0, second_hi)));
        const __m128i common1 =
            _mm_and_si128(_mm_and_si128(_mm_shuffle_epi8(first_low1, first_lo), _mm_shuffle_epi8(first_high1, first_hi)),
                          _mm_and_si128(_mm_shuffle_epi8(second_low1, second_lo), _mm_shuffle_epi8(second_high1, second_hi)));
        const __m128i common = _mm_or_si128(common0, common1);
        unsigned mask = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(common, _mm_setzero_si128()))) & 0xffffu;
        for (; mask != 0; mask &= mask - 1) {
            const std::size_t at = p + std::size_t(std::countr_zero(mask));
            if (ANCHORS.test(static_cast<unsigned char>(data[at]), static_cast<unsigned char>(data[at + 1])))
                out[found++] = at;
        }
    }
    if (found + 16 > room)
        return p;
    std::size_t more = 0;
    const std::size_t end = find_anchors_plain(data, p, to, out + found, room - found, more);
    found += more;
    return end;
}

// The same 32 bytes at a time: AVX2's shuffle works on each 16-byte half alike.
__attribute__((target("avx2"))) std::size_t find_anchors_avx2(const char* data, std::size_t from, std::size_t to,
                                                               std::size_t* out, std::size_t room, std::size_t& found)
{
    const Buckets& b = buckets();
    // Each table in both halves.
    __m256i tables[8];
    const std::array<const std::array<unsigned char, 16>*, 8> sources = {
        &b.first_low[0], &b.first_high[0], &b.second_low[0], &b.second_high[0],
        &b.first_low[1], &b.first_high[1], &b.second_low[1], &b.second_high[1]};
    for (std::size_t i = 0; i < sources.size(); ++i)
        tables[i] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sources[i]->data())));
    const __m256i first_low0 = tables[0], first_high0 = tables[1], second_low0 = tables[2], second_high0 = tables[3];
    const __m256i first_low1 = tables[4], first_high1 = tables[5], second_low1 = tables[6], second_high1 = tables[7];
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    found = 0;
    std::size_t p = from;
    for (; p + 32 <= to && found + 32 <= room; p += 32) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + 1));
        const __m256i first_lo = _mm256_and_si256(first, nibble);
        const __m256i first_hi = _mm256_and_si256(_mm256_srli_epi16(first, 4), nibble);
        const __m256i second_lo = _mm256_and_si256(second, nibble);
        const __m256i second_hi = _mm256_and_si256(_mm256_srli_epi16(second, 4), nibble);
        const __m256i common0 = _mm256_and_si256(
            _mm256_and_si256(_mm256_shuffle_epi8(first_low0, first_lo), _mm256_shuffle_epi8(first_high0, first_hi)),
            _mm256_and_si256(_mm256_shuffle_epi8(second_low0, second_lo), _mm256_shuffle_epi8(second_high0, second_hi)));
        const __m256i common1 = _mm256_and_si256(
            _mm256_and_si256(_mm256_shuffle_epi8(first_low1, first_lo), _mm256_shuffle_epi8(first_high1, first_hi)),
            _mm256_and_si256(_mm256_shuffle_epi8(second_low1, second_lo), _mm256_shuffle_epi8(second_high1, second_hi)));
        const __m256i common = _mm256_or_si256(common0, common1);
        auto mask = ~unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(common, _mm256_setzero_si256())));
        for (; mask != 0; mask &= mask - 1) {
            const std::size_t at = p + std::size_t(std::countr_zero(mask));
            if (ANCHORS.test(static_cast<unsigned char>(data[at]), static_cast<unsigned char>(data[at + 1])))
                out[found++] = at;
        }
    }
    if (found + 32 > room)
        return p;
    std::size_t more = 0;
    const std::size_t end = find_anchors_ssse3(data, p, to, out + found, room - found, more);
    found += more;
    return end;
}

FindAnchors anchor_finder()
{
    static const FindAnchors finder = !buckets().complete                ? find_anchors_plain
                                      : __builtin_cpu_supports("avx2")  ? find_anchors_avx2
                                      : __builtin_cpu_supports("ssse3") ? find_anchors_ssse3
                                                                        : find_anchors_plain;
    return finder;
}

constexpr const char* ASSIGNED_RULE = "secret assigned to a name";
constexpr const char* TOO_MANY_RULE = "more likely secrets than can be compared";

// Every finding is compared with what the user allowed, so the scan does not stop at
// the first ones; a file made of tokens must not cost memory by the million, though.
// Past MAX_HITS the rest of the file is one finding, whose fingerprint is that of the
// rest: it stays allowed only while the rest stays the same.
constexpr std::size_t MAX_HITS = 10'000;

// Names whose random values are secrets; matched inside a name, any case.
constexpr std::array SECRET_NAMES = {
    string_view("password"),   string_view("passwd"),       string_view("passphrase"),    string_view("secret"),
    string_view("token"),      string_view("api_key"),      string_view("apikey"),        string_view("api-key"),
    string_view("access_key"), string_view("accesskey"),    string_view("private_key"),   string_view("privatekey"),
    string_view("credential"), string_view("signing_key"),  string_view("signingkey"),    string_view("encryption_key"),
    string_view("encryptionkey"), string_view("master_key"), string_view("masterkey"),    string_view("license_key"),
    string_view("licensekey"), string_view("account_key"),  string_view("accountkey"),    string_view("auth_key"),
    string_view("authkey"),    string_view("presharedkey"), string_view("app_key"),       string_view("pwd"),
    string_view("bearer")};

// Whether a name made of letters, digits, "_" and "-" says it holds a secret.
bool is_secret_name(string_view name)
{
    for (const string_view secret_name : SECRET_NAMES) {
        if (contains_lowercase(name, secret_name))
            return true;
    }
    // "auth" (Docker's config.json, .npmrc's _auth) and "..._pass" (Ansible), but not
    // "author", "bypass" or "FunctionPass".
    if (equals_lowercase(name, "auth") || equals_lowercase(name, "_auth") || equals_lowercase(name, "pass"))
        return true;
    return ends_with_lowercase(name, "_pass") || ends_with_lowercase(name, "-pass") || ends_with_lowercase(name, ".pass");
}

// Whether a name made of letters, digits and "_" reads as words, as names in code do
// ("nextTokenValue", "utils_1", "HTTPServer"), rather than as random characters: few
// runs of digits, and words of three letters or more on average, a word starting at
// a letter after something else or at a capital after a small letter, and no more
// consonants in a row than words have.
bool reads_as_words(string_view name)
{
    int digit_runs = 0;
    int words = 0;
    int letters = 0;
    int consonants = 0;
    char previous = '_';
    for (const char c : name) {
        if (is(c, DIGIT) && !is(previous, DIGIT))
            ++digit_runs;
        if (is(c, LETTER)) {
            ++letters;
            if (!is(previous, LETTER) || (is(c, UPPER) && is(previous, LOWER)))
                ++words;
            const bool vowel = one_of(c, "aeiouyAEIOUY");
            consonants = vowel || (is(c, UPPER) && is(previous, LOWER)) ? 0 : consonants + 1;
            if (consonants >= 5 && is(c, LOWER))
                return false;
        } else {
            consonants = 0;
        }
        previous = c;
    }
    return digit_runs <= 2 && words > 0 && letters >= 3 * words;
}

// A bare value that is code: a name, or names joined by "." (a member access).
bool is_code_name(string_view value)
{
    int segments = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = std::min(value.find('.', start), value.size());
        const string_view segment = value.substr(start, dot - start);
        if (segment.empty() || !(is(segment[0], LETTER) || segment[0] == '_' || segment[0] == '$'))
            return false;
        for (const char c : segment) {
            if (!is(c, ALNUM) && c != '_' && c != '$')
                return false;
        }
        ++segments;
        if (dot == value.size())
            break;
        start = dot + 1;
    }
    return segments >= 2 || reads_as_words(value);
}

// What may stand between "scheme://" and "@" in a URL (RFC 3986's userinfo).
bool is_userinfo(char c)
{
    return is(c, ALNUM) || (c != 0 && one_of(c, "-._~%!$&'()*+,;=:"));
}

// `text` with its percent escapes ("%2F") taken out.
std::string without_escapes(string_view text)
{
    std::string kept;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is(text[i + 1], HEX) && is(text[i + 2], HEX))
            i += 2;
        else
            kept.push_back(text[i]);
    }
    return kept;
}

// Hosts that documentation uses (RFC 2606, RFC 6761): a password there is an example
// unless it looks like a real one.
bool is_example_host(string_view host)
{
    if (equals_lowercase(host, "localhost") || ends_with_lowercase(host, ".localhost"))
        return true;
    for (const string_view domain : {"example.com", "example.org", "example.net"}) {
        if (equals_lowercase(host, domain) ||
            (ends_with_lowercase(host, domain) && host[host.size() - domain.size() - 1] == '.'))
            return true;
    }
    for (const string_view tld : {".example", ".test", ".invalid"}) {
        if (ends_with_lowercase(host, tld) || equals_lowercase(host, tld.substr(1)))
            return true;
    }
    return false;
}

// Looks only where something can start: at the anchors of the token rules, at "=" and
// ":" for assignments and URLs, and at the few pairs in OTHER_ANCHORS; key blocks are
// searched for on their own. The places where an anchor's first character stands are
// found 16 bytes at a time (SSE2) and the pair checked in a table; each check reads a
// bounded stretch after them, or a stretch that no later check reads again, so the time
// is linear in the text.
class Scanner
{
public:
    // `names_only`: the text is a path, where tokens and URLs count but nothing is
    // assigned and no key block starts.
    Scanner(string_view text, std::vector<Hit>& hits, bool names_only = false)
        : _text(text), _hits(hits), _names_only(names_only)
    {
    }

    // Where the scan stopped for MAX_HITS, or the text's size.
    std::size_t scan()
    {
        const std::size_t n = _text.size();
        if (n == 0)
            return 0;
        // The last byte pairs with the byte after the text, which is not read: it
        // counts as 0.
        const FindAnchors find = anchor_finder();
        std::array<std::size_t, 256> anchors;
        std::size_t p = 0;
        while (p < n - 1) {
            std::size_t found = 0;
            p = find(_text.data(), p, n - 1, anchors.data(), anchors.size(), found);
            for (std::size_t i = 0; i < found; ++i) {
                _at(anchors[i]);
                if (_hits.size() >= MAX_HITS)
                    return anchors[i] + 1;
            }
        }
        if (ANCHORS.test(static_cast<unsigned char>(_text[n - 1]), 0))
            _at(n - 1);
        return n;
    }

private:
    std::size_t _find(string_view needle, std::size_t from) const
    {
        if (from >= _text.size())
            return string_view::npos;
        const void* found = sys::find_bytes(_text.data() + from, _text.size() - from, needle.data(), needle.size());
        return found ? std::size_t(static_cast<const char*>(found) - _text.data()) : string_view::npos;
    }

    // After a line's end at `at` ("\n", "\r\n", or "\n" written as an escape inside a
    // string), and the indentation of the next line.
    std::size_t _next_line(std::size_t at) const
    {
        const string_view window = _text.substr(std::min(at, _text.size()), 256);
        const std::size_t line_end = std::min(window.find('\n'), window.size());
        const std::size_t escaped = window.substr(0, line_end).find("\\n");
        std::size_t next = at + (escaped != string_view::npos ? escaped + 2 : line_end + 1);
        while (next < _text.size() && (_text[next] == ' ' || _text[next] == '\t' || _text[next] == '"'))
            ++next;
        return next;
    }

    // Whether a key's base64 body follows the header line that ends at `at`, after at
    // most a few lines of "Name: value" headers ("Proc-Type: 4,ENCRYPTED", "Comment:")
    // and blank lines: a header quoted in source code without a key is no key.
    bool _key_body_follows(std::size_t at) const
    {
        std::size_t line = _next_line(at);
        for (int header = 0; header < 6 && line < _text.size(); ++header) {
            if (run(_text, line, BASE64, 24) >= 20)
                return true;
            const string_view rest = _text.substr(line, 160);
            const std::size_t colon = rest.find(':');
            const bool header_line = colon != string_view::npos && colon < rest.find('\n');
            const bool blank = !rest.empty() && (rest[0] == '\n' || rest[0] == '\r' || rest.starts_with("\\n"));
            if (!header_line && !blank)
                return false;
            line = _next_line(line);
        }
        return false;
    }

    // "-----BEGIN RSA PRIVATE KEY-----", "... OPENSSH PRIVATE KEY-----", "... PRIVATE
    // KEY-----", "-----BEGIN PGP PRIVATE KEY BLOCK-----", RFC 4716's "---- BEGIN SSH2
    // ENCRYPTED PRIVATE KEY ----", each followed by a key. `at` is BEGIN's "GI".
    void _key_block(std::size_t at)
    {
        if (at < 7 || _text.compare(at - 2, 6, "BEGIN ") != 0)
            return;
        const bool pem = _text.compare(at - 7, 5, "-----") == 0;
        if (!pem && _text.compare(at - 7, 5, "---- ") != 0)
            return;
        const std::size_t kind = at + 4;
        string_view rest = _text.substr(kind, 48);
        rest = rest.substr(0, rest.find('\n'));
        const std::size_t found = rest.find("PRIVATE KEY");
        if (found == string_view::npos)
            return;
        const string_view after = rest.substr(found + 11);
        const bool closed = pem ? after.starts_with("-----") || after.starts_with(" BLOCK-----") : after.starts_with(" ----");
        if (closed && _key_body_follows(kind + found))
            _hits.push_back({"private key", at - 7, kind + found});
    }

    // PuTTY's key files: "PuTTY-User-Key-File-3:" at a line's start, and a private
    // part further on. `at` is the "Y-".
    void _putty_key(std::size_t at)
    {
        constexpr string_view PUTTY = "PuTTY-User-Key-File-";
        if (_putty_found || at < 4 || _text.compare(at - 4, PUTTY.size(), PUTTY) != 0)
            return;
        const std::size_t start = at - 4;
        const bool line_start = start == 0 || _text[start - 1] == '\n' || _text[start - 1] == '"' ||
                                (start >= 2 && _text.compare(start - 2, 2, "\\n") == 0);
        const std::size_t version = start + PUTTY.size();
        // The version, ":", a space and the key's algorithm ("ssh-ed25519").
        if (!line_start || version + 3 >= _text.size() || !is(_text[version], DIGIT) || _text[version + 1] != ':' ||
            _text[version + 2] != ' ' || !is(_text[version + 3], LOWER))
            return;
        // The private part's line, searched for once however many headers there are.
        if (_private_lines != string_view::npos && _private_lines < version)
            _private_lines = _find("Private-Lines:", version);
        if (_private_lines != string_view::npos) {
            _hits.push_back({"private key", start, version + 1});
            _putty_found = true; // one key file is one finding
        }
    }

    void _at(std::size_t at)
    {
        const char c = _text[at];
        if (c == ':' && at + 2 < _text.size() && _text[at + 1] == '/' && _text[at + 2] == '/') {
            _url(at);
            return;
        }
        if (c == '=' || c == ':') {
            // "::" (C++, Rust, PHP) starts nothing.
            if (c == ':' && ((at > 0 && _text[at - 1] == ':') || (at + 1 < _text.size() && _text[at + 1] == ':')))
                return;
            if (c == ':' && _telegram(at))
                return;
            if (!_names_only) {
                // "-u user:password": a password follows the colon at once.
                if (c == ':' && at + 1 < _text.size() && is(_text[at + 1], VALUE) && _curl_user(at))
                    return;
                _assignment(at);
            }
            return;
        }
        if (_names_only && (c == '<' || c == '\'' || c == '"'))
            return;
        if (c == '<') {
            _xml_element(at);
            return;
        }
        if (c == '\'' || c == '"') {
            _call_arguments(at);
            return;
        }
        const RuleRange rules = RULES_BY_ANCHOR[static_cast<unsigned char>(c)];
        for (unsigned char i = rules.first; i < rules.last; ++i) {
            const TokenRule& rule = TOKEN_RULES[RULE_ORDER[i]];
            if (rule.prefix[rule.anchor + 1] != _text[at + 1] || at < rule.anchor)
                continue;
            const std::size_t start = at - rule.anchor;
            if (rule.anywhere || _starts_word(start))
                _token(start, rule);
        }
        if (c == 'y' && at > 0 && _text[at - 1] == 'e' && _starts_word(at - 1))
            _jwt(at - 1);
        if (c == 'G' && !_names_only)
            _key_block(at);
        if (c == 'Y' && !_names_only)
            _putty_key(at);
        if ((c == 'M' || c == 'N' || c == 'O') && _starts_word(at))
            _discord(at);
    }

    bool _starts_word(std::size_t at) const
    {
        return at == 0 || !is(_text[at - 1], ALNUM) || _after_escape(at);
    }

    // Whether the letter or digit before `at` ends an escape, as "\n", "%20", "\x1b"
    // or "\u00a0" do: the text after it starts a word.
    bool _after_escape(std::size_t at) const
    {
        const auto hex_before = [this, at](std::size_t count) {
            if (at < count)
                return false;
            for (std::size_t i = 1; i <= count; ++i) {
                if (!is(_text[at - i], HEX))
                    return false;
            }
            return true;
        };
        if (at >= 2 && _text[at - 2] == '\\')
            return true;
        if (at >= 3 && _text[at - 3] == '%' && hex_before(2))
            return true;
        if (at >= 4 && _text[at - 4] == '\\' && _text[at - 3] == 'x' && hex_before(2))
            return true;
        return at >= 6 && _text[at - 6] == '\\' && _text[at - 5] == 'u' && hex_before(4);
    }

    void _token(std::size_t at, const TokenRule& rule)
    {
        if (_text.compare(at, rule.prefix.size(), rule.prefix) != 0)
            return;
        const std::size_t body = at + rule.prefix.size();
        const std::size_t limit = rule.max == 0 ? rule.min : rule.max;
        const std::size_t length = run(_text, body, rule.body, limit + 1);
        if (length < rule.min || (rule.max != 0 && length > rule.max))
            return;
        const string_view token = _text.substr(at, body + length - at);
        if (is_placeholder(token.substr(rule.prefix.size())) || (rule.shape && !rule.shape(token)))
            return;
        _hits.push_back({rule.rule, at, body + length});
    }

    // Where the run of word characters that holds `from` ends. A run is measured once:
    // the candidates of a token all start in the runs that the one before read.
    std::size_t _word_end(std::size_t from)
    {
        for (const auto& [start, end] : _runs) {
            if (from >= start && from < end)
                return end;
        }
        const std::size_t end = from + run(_text, from, WORD, _text.size());
        _runs[_next_run] = {from, end};
        _next_run = (_next_run + 1) % _runs.size();
        return end;
    }

    // header.payload.signature, both JSON parts base64url of "{" ("eyJ").
    void _jwt(std::size_t at)
    {
        if (_text.compare(at, 3, "eyJ") != 0)
            return;
        std::size_t parts[3] = {};
        std::size_t pos = at;
        for (int part = 0; part < 3; ++part) {
            const std::size_t end = pos < _text.size() && is(_text[pos], WORD) ? _word_end(pos) : pos;
            parts[part] = end - pos;
            pos = end;
            if (part < 2) {
                if (pos >= _text.size() || _text[pos] != '.')
                    return;
                ++pos;
            }
        }
        const string_view signature = _text.substr(pos - parts[2], parts[2]);
        if (parts[0] >= 10 && parts[1] >= 10 && parts[2] >= 10 && _text.compare(at + parts[0] + 1, 3, "eyJ") == 0 &&
            !is_documented_example(signature))
            _hits.push_back({"JSON web token", at, pos});
    }

    // A Discord bot token: the base64 of a user id (23 to 26 characters), ".", 6
    // characters, ".", 27 to 38 characters.
    void _discord(std::size_t at)
    {
        const std::size_t id = run(_text, at, ALNUM, 27);
        if (id < 23 || id > 26 || at + id >= _text.size() || _text[at + id] != '.')
            return;
        const std::size_t middle = at + id + 1;
        if (run(_text, middle, WORD, 7) != 6 || middle + 6 >= _text.size() || _text[middle + 6] != '.')
            return;
        const std::size_t last = middle + 7;
        const std::size_t length = run(_text, last, WORD, 39);
        if (length < 27 || length > 38)
            return;
        const string_view token = _text.substr(at, last + length - at);
        if (!is_placeholder(token.substr(id + 1)) && looks_random(token.substr(last - at)))
            _hits.push_back({"Discord bot token", at, last + length});
    }

    // A Telegram bot token: 8 to 10 digits, ":", 35 characters.
    bool _telegram(std::size_t colon)
    {
        std::size_t digits = 0;
        while (digits < colon && digits <= 10 && is(_text[colon - digits - 1], DIGIT))
            ++digits;
        if (digits < 8 || digits > 10 || (colon > digits && is(_text[colon - digits - 1], WORD)))
            return false;
        const std::size_t length = run(_text, colon + 1, WORD, 36);
        if (length != 35 || !looks_random(_text.substr(colon + 1, 35)))
            return false;
        _hits.push_back({"Telegram bot token", colon - digits, colon + 36});
        return true;
    }

    // curl -u user:password, curl --user user:password.
    bool _curl_user(std::size_t colon)
    {
        std::size_t user = colon;
        while (user > 0 && colon - user < 64 && is(_text[user - 1], VALUE) && _text[user - 1] != '=')
            --user;
        std::size_t option = user;
        for (int skipped = 0; option > 0 && skipped < 4 && (_text[option - 1] == ' ' || _text[option - 1] == '"' ||
                                                             _text[option - 1] == '\''); ++skipped)
            --option;
        if (option == user && user < colon)
            return false;
        const auto option_before = [&](string_view name) {
            return option >= name.size() + 1 && _text.compare(option - name.size(), name.size(), name) == 0 &&
                   is(_text[option - name.size() - 1], SPACE);
        };
        if (!option_before("-u") && !option_before("--user"))
            return false;
        std::size_t end = colon + 1;
        while (end < _text.size() && end - colon < 128 && !is(_text[end], SPACE) && _text[end] != '"' &&
               _text[end] != '\'' && _text[end] != '`')
            ++end;
        while (end > colon + 1 && one_of(_text[end - 1], ".,;)"))
            --end; // the end of a sentence
        const string_view password = _text.substr(colon + 1, end - colon - 1);
        if (password.size() >= 6 && !is_placeholder(password))
            _hits.push_back({"password on a command line", colon + 1, end});
        return true;
    }

    // scheme://user:password@host, the password read over at most 256 characters; and
    // Slack's and Discord's webhook URLs, whose path is the secret.
    void _url(std::size_t colon)
    {
        std::size_t scheme = colon;
        while (scheme > 0 && colon - scheme < 32 &&
               (is(_text[scheme - 1], ALNUM) || _text[scheme - 1] == '+' || _text[scheme - 1] == '.' ||
                _text[scheme - 1] == '-'))
            --scheme;
        if (colon - scheme < 2 || !is(_text[scheme], LETTER))
            return;
        const std::size_t user = colon + 3;
        if (_webhook(user))
            return;
        std::size_t password = string_view::npos;
        std::size_t at_sign = string_view::npos;
        for (std::size_t i = user; i < _text.size() && i - user < 256; ++i) {
            const char c = _text[i];
            if (c == '@') {
                at_sign = i;
                break;
            }
            if (!is_userinfo(c))
                return;
            if (c == ':' && password == string_view::npos)
                password = i + 1;
        }
        if (at_sign == string_view::npos || password == string_view::npos || at_sign + 1 >= _text.size())
            return;
        const char host_start = _text[at_sign + 1];
        if (!(is(host_start, ALNUM) || host_start == '['))
            return;
        const string_view secret = _text.substr(password, at_sign - password);
        // CVS roots: ":pserver:anoncvs@host" names a method, not a password.
        if (password == user + 1 && secret.find(':') != string_view::npos)
            return;
        const std::size_t host_end = at_sign + 1 + run(_text, at_sign + 1, ALNUM | WORD_EXTRA | DOT, 256);
        const string_view host = _text.substr(at_sign + 1, host_end - at_sign - 1);
        // "https://a:b@host": a password of one to three characters is an example.
        if (secret.size() < 4 || is_placeholder(secret) || is_documented_example(secret))
            return;
        // An example's form: a host reserved for examples, or a user named "user",
        // with a password that does not look random (percent escapes taken out).
        const string_view user_name = _text.substr(user, password - 1 - user);
        const bool example_user = equals_lowercase(user_name, "user") || equals_lowercase(user_name, "username") ||
                                  equals_lowercase(user_name, "name") || equals_lowercase(user_name, "login");
        if ((is_example_host(host) || example_user) && !looks_random(without_escapes(secret)))
            return;
        _hits.push_back({"URL with a password", password, at_sign});
    }

    bool _webhook(std::size_t host)
    {
        const string_view rest = _text.substr(host, 40);
        const auto path_after = [&](string_view start, unsigned mask, std::size_t min) {
            if (!rest.starts_with(start))
                return false;
            const std::size_t path = host + start.size();
            const std::size_t length = run(_text, path, mask, 160);
            if (length < min || is_placeholder(_text.substr(path, length)))
                return false;
            _hits.push_back({start.starts_with("hooks") ? "Slack webhook" : "Discord webhook", host, path + length});
            return true;
        };
        return path_after("hooks.slack.com/services/T", WORD | BASE64_EXTRA, 30) ||
               path_after("discord.com/api/webhooks/", WORD | BASE64_EXTRA, 60) ||
               path_after("discordapp.com/api/webhooks/", WORD | BASE64_EXTRA, 60);
    }

    // <password>value</password>: `at` is the "</".
    void _xml_element(std::size_t at)
    {
        const std::size_t name = at + 2;
        const std::size_t name_length = run(_text, name, WORD | DOT, 64);
        if (name_length == 0 || name + name_length >= _text.size() || _text[name + name_length] != '>')
            return;
        std::size_t value = at;
        while (value > 0 && at - value <= 256 && _text[value - 1] != '>' && _text[value - 1] != '<' &&
               !is(_text[value - 1], SPACE))
            --value;
        if (value == 0 || _text[value - 1] != '>' || value == at)
            return;
        _check_assignment({_text.substr(name, name_length)}, value, at, true);
    }

    // define('DB_PASSWORD', '...'), setdefault("SECRET_KEY", "..."): `at` is the quote
    // that ends the name.
    void _call_arguments(std::size_t at)
    {
        const char quote = _text[at];
        std::size_t name = at;
        while (name > 0 && at - name < 64 && is(_text[name - 1], WORD | DOT))
            --name;
        if (name == 0 || _text[name - 1] != quote || name == at)
            return;
        // A call's first argument, not an item of a list of strings.
        std::size_t open = name - 1;
        for (int skipped = 0; open > 0 && skipped < 8 && _text[open - 1] == ' '; ++skipped)
            --open;
        if (open == 0 || _text[open - 1] != '(')
            return;
        std::size_t value = at + 2;
        for (int skipped = 0; value < _text.size() && skipped < 8 && _text[value] == ' '; ++skipped)
            ++value;
        if (value >= _text.size() || (_text[value] != '"' && _text[value] != '\''))
            return;
        const std::size_t end = _quoted_end(value + 1, _text[value]);
        if (end < _text.size() && _text[end] == _text[value])
            _check_assignment({_text.substr(name, at - name)}, value + 1, end, true);
    }

    // Where a quoted value that starts at `from` ends: its closing quote, a backslash
    // (an escaped quote inside a string) or white space, within 256 characters.
    std::size_t _quoted_end(std::size_t from, char quote) const
    {
        std::size_t end = from;
        while (end < _text.size() && end - from < 256 && _text[end] != quote && _text[end] != '\\' &&
               !is(_text[end], SPACE))
            ++end;
        return end;
    }

    // name = "value", name: value, name := value, "name" => 'value', name=value,
    // const name: string = "value", char kName[] = "value". The value is read forward
    // over at most 256 characters, the name back over at most 64.
    void _assignment(std::size_t at)
    {
        const std::size_t n = _text.size();
        if (at >= n)
            return;
        const char op = _text[at];
        const char before = at > 0 ? _text[at - 1] : ' ';
        std::size_t value = at + 1;
        if (value < n && _text[value] == '=' && op == ':')
            ++value; // :=
        else if (value < n && _text[value] == '>' && op == '=')
            ++value; // =>
        else if (value < n && (_text[value] == '=' || _text[value] == ':'))
            return; // == and ::
        if (before == '=' || before == ':' || before == '!' || before == '<' || before == '>')
            return; // the second of == or ::, and != <= >=
        for (int skipped = 0; value < n && skipped < 8 && (_text[value] == ' ' || _text[value] == '\t'); ++skipped)
            ++value;
        if (value + 1 < n && _text[value] == '\\' && (_text[value + 1] == '"' || _text[value + 1] == '\''))
            ++value; // an escaped quote: the source of a notebook cell
        const bool quoted = value < n && (_text[value] == '"' || _text[value] == '\'' || _text[value] == '`');
        std::size_t value_end = value;
        if (quoted) {
            const char quote = _text[value++];
            value_end = _quoted_end(value, quote);
        } else {
            // A bare value ends at "=" (but for base64's padding) and "&" (a query string).
            while (value_end < n && value_end - value < 256 && is(_text[value_end], VALUE) &&
                   _text[value_end] != '=' && _text[value_end] != '&')
                ++value_end;
            for (int padding = 0; padding < 2 && value_end < n && _text[value_end] == '='; ++padding)
                ++value_end;
        }
        const string_view word = _text.substr(value, value_end - value);
        if (equals_lowercase(word, "bearer") || equals_lowercase(word, "basic") || equals_lowercase(word, "token") ||
            equals_lowercase(word, "bot")) {
            // The credentials of an Authorization header follow.
            _authorization(_names_before(at)[0], value_end);
            return;
        }
        if (value_end < value + 8)
            return;
        std::array<string_view, 3> names = _names_before(at);
        if (names[0].empty())
            return;
        if (names[0] == "default")
            names[1] = _terraform_variable(at);
        if (!quoted && _is_code(value, value_end))
            return;
        _check_assignment(names, value, value_end, quoted);
    }

    // The name before an assignment's operator at `at`, and, where a type or a
    // keyword stands between, up to two names before it: "const apiSecret: string",
    // "var apiSecret string", "static const char kApiSecret[]", "let key: &'static str".
    std::array<string_view, 3> _names_before(std::size_t at) const
    {
        std::array<string_view, 3> names{};
        std::size_t end = at;
        for (std::size_t k = 0; k < names.size(); ++k) {
            // Quotes around the name itself, but between names only what types are
            // made of: in `href="#token" id="x"` the first is another attribute's value.
            const string_view skip = k == 0 ? string_view(" \t\"'[]&*:<>") : string_view(" \t'[]&*:<>");
            for (int skipped = 0; end > 0 && skipped < 8 && one_of(_text[end - 1], skip); ++skipped)
                --end;
            std::size_t begin = end;
            // A name ends at "=" and "&" (a query string's parts).
            while (begin > 0 && end - begin < 64 && is(_text[begin - 1], VALUE) && _text[begin - 1] != '=' &&
                   _text[begin - 1] != '&')
                --begin;
            if (begin == end)
                break;
            names[k] = _text.substr(begin, end - begin);
            end = begin;
            // Further names only on the same line, after a separator a type can follow;
            // "token&redirect_uri" is a query string.
            if (end == 0 || !one_of(_text[end - 1], " \t:&*'<>"))
                break;
            if (_text[end - 1] == '&' && end >= 2 && is(_text[end - 2], WORD))
                break;
        }
        return names;
    }

    // A Terraform variable's default: the name is the variable's, a few lines up.
    string_view _terraform_variable(std::size_t at) const
    {
        const std::size_t from = at > 256 ? at - 256 : 0;
        const std::size_t found = _text.substr(from, at - from).rfind("variable \"");
        if (found == string_view::npos)
            return {};
        const std::size_t name = from + found + 10;
        return _text.substr(name, run(_text, name, WORD, 64));
    }

    // Authorization: Bearer <token>, Authorization: Basic <base64 of user:password>.
    void _authorization(string_view name, std::size_t value_end)
    {
        std::size_t credentials = value_end;
        if (!ends_with_lowercase(name, "authorization") || credentials >= _text.size() || _text[credentials] != ' ')
            return;
        ++credentials;
        std::size_t end = credentials;
        while (end < _text.size() && end - credentials < 512 && is(_text[end], VALUE) && _text[end] != '&')
            ++end;
        while (end > credentials && _text[end - 1] == '.')
            --end;
        const string_view secret = _text.substr(credentials, end - credentials);
        if (secret.size() >= 12 && !is_placeholder(secret) && !is_documented_example(secret) && entropy(secret) >= 3.0 &&
            (looks_random(secret) || secret.size() >= 24))
            _hits.push_back({"credentials in an Authorization header", credentials, end});
    }

    // A bare value that is a call, a member access or a name is code, not a secret; a
    // value that could be a name but looks random is taken for a secret.
    bool _is_code(std::size_t value, std::size_t value_end) const
    {
        std::size_t after = value_end;
        for (int skipped = 0; after < _text.size() && skipped < 8 && _text[after] == ' '; ++skipped)
            ++after;
        if (after < _text.size() && _text[after] == '(')
            return true;
        const string_view bare = _text.substr(value, value_end - value);
        return is_code_name(bare) && (bare.find('.') != string_view::npos || !looks_random(bare));
    }

    void _check_assignment(const std::array<string_view, 3>& names, std::size_t value, std::size_t value_end, bool quoted)
    {
        bool named = false;
        bool password = false;
        for (const string_view name : names) {
            named = named || is_secret_name(name);
            password = password || contains_lowercase(name, "pass") || contains_lowercase(name, "pwd");
        }
        if (!named)
            return;
        const string_view secret = _text.substr(value, value_end - value);
        // Passwords are shorter than keys and tokens.
        if (secret.size() < (password ? 10u : 16u) || is_placeholder(secret) || is_documented_example(secret))
            return;
        bool digit = false, upper = false, lower = false;
        for (const char c : secret) {
            digit |= is(c, DIGIT);
            upper |= is(c, UPPER);
            lower |= is(c, LOWER);
        }
        const bool random = looks_random(secret) || (quoted && upper && lower && secret.size() >= 32);
        // Short values cannot reach the entropy of long ones: a random 12 characters
        // have at most log2(12) bits per character.
        // Hex values have 4 bits per character at best.
        const bool hex = std::all_of(secret.begin(), secret.end(), [](char c) { return is(c, HEX); });
        const double needed = std::min(hex ? 3.0 : 3.5, std::log2(double(secret.size())) - 0.5);
        // A leading run of one character (Twitter's tokens start with 21 "A") says
        // nothing about the rest.
        const std::size_t run_length = secret.find_first_not_of(secret[0]);
        const string_view measured = run_length >= 8 && run_length != string_view::npos ? secret.substr(run_length) : secret;
        if (random && (digit || upper || lower) && entropy(measured) >= needed)
            _hits.push_back({ASSIGNED_RULE, value, value_end});
    }

    string_view _text;
    std::vector<Hit>& _hits;
    bool _names_only;
    std::array<std::pair<std::size_t, std::size_t>, 3> _runs{};
    std::size_t _next_run = 0;
    std::size_t _private_lines = 0;
    bool _putty_found = false;
};

string_view base_name(string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == string_view::npos ? path : path.substr(slash + 1);
}

string_view view(QByteArrayView bytes)
{
    return {bytes.data(), size_t(bytes.size())};
}

// A value that a token rule names better is not reported twice, nor one secret found
// twice (a quoted value read as a JSON name's value and as an assignment). Sorted by
// start, a hit overlaps an earlier one when an earlier end lies past its start, and a
// later one when the next start lies before its end.
void drop_overlapping(std::vector<Hit>& hits)
{
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        return a.begin != b.begin ? a.begin < b.begin : std::strcmp(a.rule, b.rule) < 0;
    });
    hits.erase(std::unique(hits.begin(), hits.end(),
                           [](const Hit& a, const Hit& b) {
                               return a.begin == b.begin && a.end == b.end && std::strcmp(a.rule, b.rule) == 0;
                           }),
               hits.end());
    std::vector<Hit> kept;
    kept.reserve(hits.size());
    std::size_t earlier_end = 0;
    for (std::size_t k = 0; k < hits.size(); ++k) {
        const Hit& hit = hits[k];
        const bool overlaps = (k > 0 && earlier_end > hit.begin) || (k + 1 < hits.size() && hits[k + 1].begin < hit.end);
        if (std::strcmp(hit.rule, ASSIGNED_RULE) != 0 || !overlaps)
            kept.push_back(hit);
        earlier_end = std::max(earlier_end, hit.end);
    }
    hits = std::move(kept);
}

} // namespace

QString SecretFinding::place() const
{
    return line == 0 ? QStringLiteral("its name") : QStringLiteral("line %1").arg(line);
}

QStringList SecretScanner::rule_names()
{
    QStringList names;
    for (const TokenRule& rule : TOKEN_RULES)
        names.append(QString::fromLatin1(rule.rule));
    for (const char* rule : {"JSON web token", "Discord bot token", "Telegram bot token", "URL with a password",
                             "Slack webhook", "Discord webhook", "password on a command line",
                             "credentials in an Authorization header", ASSIGNED_RULE})
        names.append(QString::fromLatin1(rule));
    names.removeDuplicates();
    return names;
}

QString SecretScanner::file_rule(QByteArrayView path)
{
    std::string name(base_name(view(path)));
    std::transform(name.begin(), name.end(), name.begin(), lower);
    const auto is_example = [](string_view kind) {
        for (const string_view example : {"example", "sample", "template", "dist", "defaults"}) {
            if (kind == example || (kind.starts_with(example) && kind.substr(example.size()).starts_with('.')))
                return true;
        }
        return false;
    };
    if (name == ".env" || name == ".envrc")
        return QStringLiteral("environment file");
    if (name.starts_with(".env."))
        return is_example(string_view(name).substr(5)) ? QString() : QStringLiteral("environment file");
    if (name.size() > 4 && name.ends_with(".env"))
        return is_example(string_view(name).substr(0, name.size() - 4)) ? QString() : QStringLiteral("environment file");
    for (const string_view key : {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", "id_ecdsa_sk", "id_ed25519_sk"}) {
        if (name == key)
            return QStringLiteral("private key file");
    }
    if (name.size() > 4 && name.ends_with(".ppk"))
        return QStringLiteral("private key file");
    if (name == ".netrc" || name == "_netrc" || name == ".pgpass" || name == ".git-credentials")
        return QStringLiteral("credentials file");
    return {};
}

std::vector<SecretFinding> SecretScanner::scan(const SharedFile& file)
{
    std::vector<SecretFinding> findings;
    const string_view path = view(file.path);
    const QString path_text = QString::fromUtf8(file.path);
    const auto finding = [&](int line, const QString& rule, string_view secret) {
        findings.push_back({path_text, line, rule, fingerprint(secret)});
    };
    // What the file holds matters only where its text goes out; its name always does.
    if (file.content_shown) {
        QString by_name = file_rule(file.path);
        if (by_name.isEmpty() && !file.target.isEmpty())
            by_name = file_rule(file.target);
        if (!by_name.isEmpty())
            finding(1, by_name, {});
    }
    std::vector<Hit> hits;
    Scanner(path, hits, true).scan();
    drop_overlapping(hits);
    for (const Hit& hit : hits)
        finding(0, QString::fromLatin1(hit.rule), path.substr(hit.begin, hit.end - hit.begin));
    if (!file.content_shown)
        return findings;

    const string_view all = view(file.content);
    hits.clear();
    const std::size_t stopped = Scanner(all, hits).scan();
    drop_overlapping(hits);
    if (stopped < all.size()) {
        // The hits from where the scan stopped on are the rest's one finding.
        hits.erase(std::remove_if(hits.begin(), hits.end(), [&](const Hit& hit) { return hit.begin >= stopped; }),
                   hits.end());
        hits.push_back({TOO_MANY_RULE, stopped, all.size()});
    }
    // Line numbers, counting line breaks from one hit to the next.
    int line = 1;
    std::size_t counted = 0;
    QString rule_text;
    const char* rule = nullptr;
    for (const Hit& hit : hits) {
        line += int(std::count(all.begin() + std::ptrdiff_t(counted), all.begin() + std::ptrdiff_t(hit.begin), '\n'));
        counted = hit.begin;
        if (hit.rule != rule) {
            rule = hit.rule;
            rule_text = QString::fromLatin1(rule);
        }
        finding(line, rule_text, all.substr(hit.begin, hit.end - hit.begin));
    }
    return findings;
}
