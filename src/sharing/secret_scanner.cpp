#include "sharing/secret_scanner.h"

#include <algorithm>
#include <bit>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

#include <emmintrin.h>

namespace {

using std::string_view;

enum CharClass : unsigned char {
    UPPER = 1,
    LOWER = 2,
    DIGIT = 4,
    WORD_EXTRA = 8,   // "_" and "-": inside tokens and names
    VALUE_EXTRA = 16, // what else a secret value may hold: + / = . ! @ # $ % ^ & * ~
};

constexpr std::array<unsigned char, 256> make_classes()
{
    std::array<unsigned char, 256> classes{};
    for (int c = 'A'; c <= 'Z'; ++c)
        classes[c] = UPPER;
    for (int c = 'a'; c <= 'z'; ++c)
        classes[c] = LOWER;
    for (int c = '0'; c <= '9'; ++c)
        classes[c] = DIGIT;
    classes['_'] = classes['-'] = WORD_EXTRA;
    for (const char c : string_view("+/=.!@#$%^&*~"))
        classes[static_cast<unsigned char>(c)] = VALUE_EXTRA;
    return classes;
}

constexpr std::array<unsigned char, 256> CLASSES = make_classes();

bool is(char c, unsigned mask)
{
    return (CLASSES[static_cast<unsigned char>(c)] & mask) != 0;
}

constexpr unsigned ALNUM = UPPER | LOWER | DIGIT;
constexpr unsigned WORD = ALNUM | WORD_EXTRA;
constexpr unsigned UPPER_DIGIT = UPPER | DIGIT;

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

struct Hit
{
    const char* rule;
    std::size_t begin;
    std::size_t end;
};

// A token rule: a literal prefix, then at least `min` (and, when `exact`, exactly
// `min`) characters of `body`.
struct TokenRule
{
    string_view prefix;
    unsigned body;
    std::size_t min;
    bool exact;
    const char* rule;
};

// Rules with the same first character stay together (see RULES_BY_FIRST_CHAR).
constexpr std::array TOKEN_RULES = {
    TokenRule{"AKIA", UPPER_DIGIT, 16, true, "AWS access key id"},
    TokenRule{"ASIA", UPPER_DIGIT, 16, true, "AWS access key id"},
    TokenRule{"AIza", ALNUM | WORD_EXTRA, 35, true, "Google API key"},
    TokenRule{"ghp_", ALNUM, 36, false, "GitHub token"},
    TokenRule{"gho_", ALNUM, 36, false, "GitHub token"},
    TokenRule{"ghu_", ALNUM, 36, false, "GitHub token"},
    TokenRule{"ghs_", ALNUM, 36, false, "GitHub token"},
    TokenRule{"ghr_", ALNUM, 36, false, "GitHub token"},
    TokenRule{"github_pat_", ALNUM | WORD_EXTRA, 22, false, "GitHub token"},
    TokenRule{"glpat-", ALNUM | WORD_EXTRA, 20, false, "GitLab token"},
    TokenRule{"xoxb-", ALNUM | WORD_EXTRA, 10, false, "Slack token"},
    TokenRule{"xoxp-", ALNUM | WORD_EXTRA, 10, false, "Slack token"},
    TokenRule{"xoxa-", ALNUM | WORD_EXTRA, 10, false, "Slack token"},
    TokenRule{"xoxr-", ALNUM | WORD_EXTRA, 10, false, "Slack token"},
    TokenRule{"xoxs-", ALNUM | WORD_EXTRA, 10, false, "Slack token"},
    TokenRule{"xapp-", ALNUM | WORD_EXTRA, 10, false, "Slack token"},
    TokenRule{"sk_live_", ALNUM, 24, false, "Stripe live key"},
    TokenRule{"rk_live_", ALNUM, 24, false, "Stripe live key"},
};

// The token rules are grouped by their first character: each group's index range.
struct RuleRange
{
    unsigned char first = 0;
    unsigned char last = 0;
};
constexpr std::array<RuleRange, 256> RULES_BY_FIRST_CHAR = [] {
    std::array<RuleRange, 256> ranges{};
    for (unsigned char r = 0; r < TOKEN_RULES.size(); ++r) {
        RuleRange& range = ranges[static_cast<unsigned char>(TOKEN_RULES[r].prefix[0])];
        if (range.last == 0)
            range.first = r;
        range.last = static_cast<unsigned char>(r + 1);
    }
    return ranges;
}();

constexpr const char* ASSIGNED_RULE = "secret assigned to a name";

// Names whose long random values are secrets; matched inside a name, any case.
constexpr std::array SECRET_NAMES = {string_view("password"), string_view("passwd"), string_view("secret"),
                                     string_view("token"),    string_view("api_key"), string_view("apikey"),
                                     string_view("api-key"),  string_view("access_key"), string_view("accesskey"),
                                     string_view("private_key"), string_view("credential")};

bool contains_lowercase(string_view text, string_view lower_needle)
{
    if (text.size() < lower_needle.size())
        return false;
    for (std::size_t i = 0; i + lower_needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < lower_needle.size() &&
               (text[i + k] | (is(text[i + k], UPPER) ? 0x20 : 0)) == lower_needle[k])
            ++k;
        if (k == lower_needle.size())
            return true;
    }
    return false;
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

// What an assigned value may hold (not "=", which ends one, but for base64's padding).
constexpr unsigned VALUE = WORD | VALUE_EXTRA;

// The two first characters of every token rule, and of "eyJ" (the vector search in
// Scanner::scan spells out the same pairs).
constexpr std::array<std::pair<char, char>, 11> ANCHORS = {{{'A', 'K'}, {'A', 'S'}, {'A', 'I'}, {'g', 'h'}, {'g', 'l'}, {'g', 'i'},
                                                           {'x', 'o'}, {'x', 'a'}, {'s', 'k'}, {'r', 'k'}, {'e', 'y'}}};

// Looks only where something can start: at the two first characters of a token rule,
// at "=" and ":" for assignments, at "-----BEGIN " for key blocks. Those places are
// found 16 bytes at a time (SSE2), and each check reads a bounded stretch after them,
// so the time is linear in the text.
class Scanner
{
public:
    Scanner(string_view text, std::vector<Hit>& hits) : _text(text), _hits(hits) {}

    void scan()
    {
        _key_blocks();
        const std::size_t n = _text.size();
        std::size_t p = 0;
        const char* data = _text.data();
        // One comparison per distinct character, shared by the pairs that use it.
        const auto eq = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
        while (p + 17 <= n) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p + 1));
            const __m128i k = eq(b, 'k');
            __m128i hit = _mm_or_si128(eq(a, '='), eq(a, ':'));
            hit = _mm_or_si128(hit, _mm_and_si128(eq(a, 'A'), _mm_or_si128(_mm_or_si128(eq(b, 'K'), eq(b, 'S')), eq(b, 'I'))));
            hit = _mm_or_si128(hit, _mm_and_si128(eq(a, 'g'), _mm_or_si128(_mm_or_si128(eq(b, 'h'), eq(b, 'l')), eq(b, 'i'))));
            hit = _mm_or_si128(hit, _mm_and_si128(eq(a, 'x'), _mm_or_si128(eq(b, 'o'), eq(b, 'a'))));
            hit = _mm_or_si128(hit, _mm_and_si128(_mm_or_si128(eq(a, 's'), eq(a, 'r')), k));
            hit = _mm_or_si128(hit, _mm_and_si128(eq(a, 'e'), eq(b, 'y')));
            for (unsigned mask = unsigned(_mm_movemask_epi8(hit)); mask != 0; mask &= mask - 1)
                _at(p + std::size_t(std::countr_zero(mask)));
            p += 16;
        }
        for (; p < n; ++p) {
            const char c = data[p];
            bool anchor = c == '=' || c == ':';
            for (const auto& [first, second] : ANCHORS)
                anchor = anchor || (c == first && p + 1 < n && data[p + 1] == second);
            if (anchor)
                _at(p);
        }
    }

private:
    std::size_t _find(string_view needle, std::size_t from) const
    {
        if (from >= _text.size())
            return string_view::npos;
        const void* found = ::memmem(_text.data() + from, _text.size() - from, needle.data(), needle.size());
        return found ? std::size_t(static_cast<const char*>(found) - _text.data()) : string_view::npos;
    }

    // "-----BEGIN RSA PRIVATE KEY-----", "... OPENSSH PRIVATE KEY-----", "... PRIVATE KEY-----"
    void _key_blocks()
    {
        constexpr string_view BEGIN = "-----BEGIN ";
        for (std::size_t at = _find(BEGIN, 0); at != string_view::npos; at = _find(BEGIN, at + BEGIN.size())) {
            const string_view rest = _text.substr(at + BEGIN.size(), 40);
            const std::size_t found = rest.substr(0, rest.find('\n')).find("PRIVATE KEY-----");
            if (found != string_view::npos)
                _hits.push_back({"private key", at, at + BEGIN.size() + found});
        }
    }

    void _at(std::size_t at)
    {
        const char c = _text[at];
        if (c == '=' || c == ':') {
            _assignment(at);
            return;
        }
        if (at > 0 && is(_text[at - 1], ALNUM))
            return; // inside a word: no token starts here
        const RuleRange rules = RULES_BY_FIRST_CHAR[static_cast<unsigned char>(c)];
        for (unsigned char r = rules.first; r < rules.last; ++r)
            _token(at, TOKEN_RULES[r]);
        if (c == 'e')
            _jwt(at);
    }

    void _token(std::size_t at, const TokenRule& rule)
    {
        if (_text.compare(at, rule.prefix.size(), rule.prefix) != 0)
            return;
        const std::size_t body = at + rule.prefix.size();
        const std::size_t length = run(_text, body, rule.body, rule.min + 1);
        if (length < rule.min || (rule.exact && length > rule.min))
            return;
        _hits.push_back({rule.rule, at, body + length});
    }

    // header.payload.signature, both JSON parts base64url of "{" ("eyJ"). A segment is
    // read at most by the candidates of the three tokens it can belong to.
    void _jwt(std::size_t at)
    {
        if (_text.compare(at, 3, "eyJ") != 0)
            return;
        std::size_t parts[3] = {};
        std::size_t pos = at;
        for (int part = 0; part < 3; ++part) {
            parts[part] = run(_text, pos, ALNUM | WORD_EXTRA, _text.size());
            pos += parts[part];
            if (part < 2) {
                if (pos >= _text.size() || _text[pos] != '.')
                    return;
                ++pos;
            }
        }
        if (parts[0] >= 10 && parts[1] >= 10 && parts[2] >= 10 && _text.compare(at + parts[0] + 1, 3, "eyJ") == 0)
            _hits.push_back({"JSON web token", at, pos});
    }

    // name = "value", name: value, name := value, "name" => 'value', name=value. The
    // value is read forward over at most 256 characters, the name back over at most 64.
    void _assignment(std::size_t at)
    {
        const std::size_t n = _text.size();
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
        const bool quoted = value < n && (_text[value] == '"' || _text[value] == '\'' || _text[value] == '`');
        if (quoted)
            ++value;
        std::size_t value_end = value;
        while (value_end < n && value_end - value < 256 && is(_text[value_end], VALUE) && _text[value_end] != '=')
            ++value_end;
        for (int padding = 0; padding < 2 && value_end < n && _text[value_end] == '='; ++padding)
            ++value_end; // base64's padding
        if (value_end < value + 16)
            return;
        std::size_t name_end = at;
        for (int skipped = 0; name_end > 0 && skipped < 4; ++skipped) {
            const char c = _text[name_end - 1];
            if (c != ' ' && c != '\t' && c != '"' && c != '\'')
                break;
            --name_end;
        }
        std::size_t name_begin = name_end;
        while (name_begin > 0 && name_end - name_begin < 64 && is(_text[name_begin - 1], VALUE) &&
               _text[name_begin - 1] != '=')
            --name_begin;
        _check_assignment(_text.substr(name_begin, name_end - name_begin), value, value_end, quoted);
    }

    void _check_assignment(string_view name, std::size_t value, std::size_t value_end, bool quoted)
    {
        if (name.empty())
            return;
        const string_view secret = _text.substr(value, value_end - value);
        bool digit = false, upper = false, lower = false;
        for (const char c : secret) {
            digit |= is(c, DIGIT);
            upper |= is(c, UPPER);
            lower |= is(c, LOWER);
        }
        // Random values mix kinds of characters; names, words and paths seldom hold
        // digits. A bare value without digits is another name, as in code.
        if (!((digit && (upper || lower)) || (quoted && upper && lower && secret.size() >= 32)))
            return;
        bool named = false;
        for (const string_view secret_name : SECRET_NAMES)
            named = named || contains_lowercase(name, secret_name);
        if (named && entropy(secret) >= 3.5)
            _hits.push_back({ASSIGNED_RULE, value, value_end});
    }

    string_view _text;
    std::vector<Hit>& _hits;
};

string_view base_name(string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == string_view::npos ? path : path.substr(slash + 1);
}

QString text(string_view bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

} // namespace

QString SecretScanner::file_rule(QByteArrayView path)
{
    const string_view name = base_name(string_view(path.data(), size_t(path.size())));
    if (name == ".env")
        return QStringLiteral("environment file");
    if (name.substr(0, 5) == ".env.") {
        const string_view kind = name.substr(5);
        for (const string_view example : {"example", "sample", "template", "dist", "defaults"}) {
            if (kind == example || kind.substr(0, example.size() + 1) == std::string(example) + ".")
                return {};
        }
        return QStringLiteral("environment file");
    }
    for (const string_view key : {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", "id_ecdsa_sk", "id_ed25519_sk"}) {
        if (name == key)
            return QStringLiteral("private key file");
    }
    if (name == ".netrc" || name == "_netrc" || name == ".pgpass" || name == ".git-credentials")
        return QStringLiteral("credentials file");
    return {};
}

std::vector<SecretFinding> SecretScanner::scan(QByteArrayView path, QByteArrayView content)
{
    std::vector<SecretFinding> findings;
    const QString path_text = text(string_view(path.data(), size_t(path.size())));
    const QString by_name = file_rule(path);
    if (!by_name.isEmpty())
        findings.push_back({path_text, 1, by_name, 0});

    const string_view all(content.data(), size_t(content.size()));
    std::vector<Hit> hits;
    Scanner(all, hits).scan();
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.begin < b.begin; });
    // A value that a token rule names better is not reported twice. Sorted by start,
    // a hit overlaps an earlier one when an earlier end lies past its start, and a
    // later one when the next start lies before its end.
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
    // Line numbers, counting line breaks from one hit to the next.
    int line = 1;
    std::size_t counted = 0;
    for (const Hit& hit : hits) {
        line += int(std::count(all.begin() + std::ptrdiff_t(counted), all.begin() + std::ptrdiff_t(hit.begin), '\n'));
        counted = hit.begin;
        findings.push_back({path_text, line, QString::fromLatin1(hit.rule),
                            fingerprint(all.substr(hit.begin, hit.end - hit.begin))});
    }
    return findings;
}
