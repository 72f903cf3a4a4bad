#include "sharing/secret_scanner.h"

#include "engine/sys_io.h"

#include <algorithm>
#include <array>
#include <bit>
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
    WORD_EXTRA = 8,    // "_" and "-": inside tokens and names
    VALUE_EXTRA = 16,  // what else a secret value may hold: + / = . ! @ # $ % ^ & * ~
    BASE64_EXTRA = 32, // + / =
    HEX = 64,
};

constexpr std::array<unsigned char, 256> make_classes()
{
    std::array<unsigned char, 256> classes{};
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
    return classes;
}

constexpr std::array<unsigned char, 256> CLASSES = make_classes();

bool is(char c, unsigned mask)
{
    return (CLASSES[static_cast<unsigned char>(c)] & mask) != 0;
}

constexpr unsigned LETTER = UPPER | LOWER;
constexpr unsigned ALNUM = LETTER | DIGIT;
constexpr unsigned WORD = ALNUM | WORD_EXTRA;
constexpr unsigned UPPER_DIGIT = UPPER | DIGIT;
// What an assigned value may hold (not "=", which ends one, but for base64's padding).
constexpr unsigned VALUE = WORD | VALUE_EXTRA;

char lower(char c)
{
    return is(c, UPPER) ? char(c | 0x20) : c;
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

struct Hit
{
    const char* rule;
    std::size_t begin;
    std::size_t end;
};

// A token rule: a literal prefix, then at least `min` (and, when `exact`, exactly
// `min`) characters of `body`. A prefix that is rare in itself (`anywhere`) counts
// also right after a letter or digit, as in "\nghp_..." inside a JSON string; the
// others only where a word starts, or after such an escape.
struct TokenRule
{
    string_view prefix;
    unsigned body;
    std::size_t min;
    bool exact;
    bool anywhere;
    const char* rule;
};

// Rules with the same first character stay together (see RULES_BY_FIRST_CHAR).
constexpr std::array TOKEN_RULES = {
    TokenRule{"AKIA", UPPER_DIGIT, 16, true, false, "AWS access key id"},
    TokenRule{"ASIA", UPPER_DIGIT, 16, true, false, "AWS access key id"},
    TokenRule{"AIza", WORD, 35, true, false, "Google API key"},
    TokenRule{"ghp_", ALNUM, 36, false, true, "GitHub token"},
    TokenRule{"gho_", ALNUM, 36, false, true, "GitHub token"},
    TokenRule{"ghu_", ALNUM, 36, false, true, "GitHub token"},
    TokenRule{"ghs_", ALNUM, 36, false, true, "GitHub token"},
    TokenRule{"ghr_", ALNUM, 36, false, true, "GitHub token"},
    TokenRule{"github_pat_", WORD, 22, false, true, "GitHub token"},
    TokenRule{"glpat-", WORD, 20, false, true, "GitLab token"},
    TokenRule{"xoxb-", WORD, 10, false, true, "Slack token"},
    TokenRule{"xoxp-", WORD, 10, false, true, "Slack token"},
    TokenRule{"xoxa-", WORD, 10, false, true, "Slack token"},
    TokenRule{"xoxr-", WORD, 10, false, true, "Slack token"},
    TokenRule{"xoxs-", WORD, 10, false, true, "Slack token"},
    TokenRule{"xapp-", WORD, 10, false, true, "Slack token"},
    TokenRule{"sk_live_", ALNUM, 24, false, true, "Stripe live key"},
    TokenRule{"sk-proj-", WORD, 40, false, true, "OpenAI API key"},
    TokenRule{"sk-ant-", WORD, 40, false, true, "Anthropic API key"},
    TokenRule{"rk_live_", ALNUM, 24, false, true, "Stripe live key"},
    TokenRule{"npm_", ALNUM, 36, true, true, "npm token"},
    TokenRule{"pypi-", WORD, 50, false, true, "PyPI token"},
    TokenRule{"whsec_", ALNUM | BASE64_EXTRA, 24, false, true, "webhook secret"},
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

// A file is judged by its first findings: one is enough to hold it back, and a file
// made of tokens must not cost memory by the million. The scan stops at MAX_HITS.
constexpr std::size_t MAX_HITS = 1000;
constexpr std::size_t MAX_FINDINGS = 100;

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
        while (k < lower_needle.size() && lower(text[i + k]) == lower_needle[k])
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

// Whether a name made of letters, digits and "_" reads as words, as names in code do
// ("nextTokenValue", "utils_1", "HTTPServer"), rather than as random characters: few
// runs of digits, and words of three letters or more on average, a word starting at
// a letter after something else or at a capital after a small letter.
bool reads_as_words(string_view name)
{
    int digit_runs = 0;
    int words = 0;
    int letters = 0;
    char previous = '_';
    for (const char c : name) {
        if (is(c, DIGIT) && !is(previous, DIGIT))
            ++digit_runs;
        if (is(c, LETTER)) {
            ++letters;
            if (!is(previous, LETTER) || (is(c, UPPER) && is(previous, LOWER)))
                ++words;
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
    return is(c, ALNUM) || (c != 0 && string_view("-._~%!$&'()*+,;=:").find(c) != string_view::npos);
}

// A password that stands for one: "${DB_PASSWORD}", "$PASS", "<password>", "****".
bool is_placeholder(string_view password)
{
    if (password.empty() || password[0] == '$' || password[0] == '{' || password[0] == '<' || password[0] == '%')
        return true;
    return password.find_first_not_of('*') == string_view::npos;
}

// A byte of every anchor's two first characters: token prefixes, "eyJ".
constexpr std::array<std::pair<char, char>, 14> ANCHORS = {{{'A', 'K'}, {'A', 'S'}, {'A', 'I'}, {'g', 'h'}, {'g', 'l'},
                                                           {'g', 'i'}, {'x', 'o'}, {'x', 'a'}, {'s', 'k'}, {'r', 'k'},
                                                           {'n', 'p'}, {'p', 'y'}, {'w', 'h'}, {'e', 'y'}}};

// Looks only where something can start: at the two first characters of a token rule,
// at "=" and ":" for assignments and URLs, at "-----BEGIN " for key blocks. Those
// places are found 16 bytes at a time (SSE2), and each check reads a bounded stretch
// after them, or a stretch that no later check reads again, so the time is linear in
// the text.
class Scanner
{
public:
    // `names_only`: the text is a path, where tokens and URLs count but nothing is
    // assigned and no key block starts.
    Scanner(string_view text, std::vector<Hit>& hits, bool names_only = false)
        : _text(text), _hits(hits), _names_only(names_only)
    {
    }

    void scan()
    {
        if (!_names_only)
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
            const __m128i h = eq(b, 'h');
            __m128i hit = _mm_or_si128(eq(a, '='), eq(a, ':'));
            hit = _mm_or_si128(hit, _mm_and_si128(eq(a, 'A'), _mm_or_si128(_mm_or_si128(eq(b, 'K'), eq(b, 'S')), eq(b, 'I'))));
            hit = _mm_or_si128(hit, _mm_and_si128(eq(a, 'g'), _mm_or_si128(_mm_or_si128(h, eq(b, 'l')), eq(b, 'i'))));
            hit = _mm_or_si128(hit, _mm_and_si128(eq(a, 'x'), _mm_or_si128(eq(b, 'o'), eq(b, 'a'))));
            hit = _mm_or_si128(hit, _mm_and_si128(_mm_or_si128(eq(a, 's'), eq(a, 'r')), k));
            hit = _mm_or_si128(hit, _mm_and_si128(eq(a, 'e'), eq(b, 'y')));
            hit = _mm_or_si128(hit, _mm_and_si128(eq(a, 'n'), eq(b, 'p')));
            hit = _mm_or_si128(hit, _mm_and_si128(eq(a, 'p'), eq(b, 'y')));
            hit = _mm_or_si128(hit, _mm_and_si128(eq(a, 'w'), h));
            for (unsigned mask = unsigned(_mm_movemask_epi8(hit)); mask != 0; mask &= mask - 1)
                _at(p + std::size_t(std::countr_zero(mask)));
            if (_hits.size() >= MAX_HITS)
                return;
            p += 16;
        }
        for (; p < n && _hits.size() < MAX_HITS; ++p) {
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
        const void* found = sys::find_bytes(_text.data() + from, _text.size() - from, needle.data(), needle.size());
        return found ? std::size_t(static_cast<const char*>(found) - _text.data()) : string_view::npos;
    }

    // "-----BEGIN RSA PRIVATE KEY-----", "... OPENSSH PRIVATE KEY-----", "... PRIVATE
    // KEY-----", "-----BEGIN PGP PRIVATE KEY BLOCK-----".
    void _key_blocks()
    {
        constexpr string_view BEGIN = "-----BEGIN ";
        for (std::size_t at = _find(BEGIN, 0); at != string_view::npos; at = _find(BEGIN, at + BEGIN.size())) {
            string_view rest = _text.substr(at + BEGIN.size(), 48);
            rest = rest.substr(0, rest.find('\n'));
            const std::size_t found = rest.find("PRIVATE KEY");
            if (found == string_view::npos)
                continue;
            const string_view after = rest.substr(found + 11);
            if (after.starts_with("-----") || after.starts_with(" BLOCK-----"))
                _hits.push_back({"private key", at, at + BEGIN.size() + found});
        }
    }

    void _at(std::size_t at)
    {
        const char c = _text[at];
        if (c == ':' && _text.compare(at + 1, 2, "//") == 0) {
            _url(at);
            return;
        }
        if (c == '=' || c == ':') {
            if (!_names_only)
                _assignment(at);
            return;
        }
        const bool word_start = at == 0 || !is(_text[at - 1], ALNUM) || _after_escape(at);
        const RuleRange rules = RULES_BY_FIRST_CHAR[static_cast<unsigned char>(c)];
        for (unsigned char r = rules.first; r < rules.last; ++r) {
            if (word_start || TOKEN_RULES[r].anywhere)
                _token(at, TOKEN_RULES[r]);
        }
        if (c == 'e' && word_start)
            _jwt(at);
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
        if (at >= 4 && _text.compare(at - 4, 2, "\\x") == 0 && hex_before(2))
            return true;
        return at >= 6 && _text.compare(at - 6, 2, "\\u") == 0 && hex_before(4);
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
        if (parts[0] >= 10 && parts[1] >= 10 && parts[2] >= 10 && _text.compare(at + parts[0] + 1, 3, "eyJ") == 0)
            _hits.push_back({"JSON web token", at, pos});
    }

    // scheme://user:password@host, the password read over at most 256 characters.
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
        const char host = _text[at_sign + 1];
        if (!(is(host, ALNUM) || host == '['))
            return;
        if (!is_placeholder(_text.substr(password, at_sign - password)))
            _hits.push_back({"URL with a password", password, at_sign});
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
        if (!quoted && _is_code(value, value_end))
            return;
        _check_assignment(_text.substr(name_begin, name_end - name_begin), value, value_end, quoted);
    }

    // A bare value that is a call, a member access or a name is code, not a secret.
    bool _is_code(std::size_t value, std::size_t value_end) const
    {
        std::size_t after = value_end;
        for (int skipped = 0; after < _text.size() && skipped < 8 && _text[after] == ' '; ++skipped)
            ++after;
        if (after < _text.size() && _text[after] == '(')
            return true;
        return is_code_name(_text.substr(value, value_end - value));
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
    bool _names_only;
    std::array<std::pair<std::size_t, std::size_t>, 3> _runs{};
    std::size_t _next_run = 0;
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

// A value that a token rule names better is not reported twice. Sorted by start, a
// hit overlaps an earlier one when an earlier end lies past its start, and a later one
// when the next start lies before its end.
void drop_overlapping_assignments(std::vector<Hit>& hits)
{
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.begin < b.begin; });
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
    if (name == ".netrc" || name == "_netrc" || name == ".pgpass" || name == ".git-credentials")
        return QStringLiteral("credentials file");
    return {};
}

std::vector<SecretFinding> SecretScanner::scan(const SharedFile& file)
{
    std::vector<SecretFinding> findings;
    const string_view path = view(file.path);
    const auto finding = [&](int line, const QString& rule, string_view secret) {
        findings.push_back({QString::fromUtf8(file.path), line, rule, fingerprint(secret)});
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
    drop_overlapping_assignments(hits);
    hits.resize(std::min(hits.size(), MAX_FINDINGS));
    for (const Hit& hit : hits)
        finding(0, QString::fromLatin1(hit.rule), path.substr(hit.begin, hit.end - hit.begin));
    if (!file.content_shown)
        return findings;

    const string_view all = view(file.content);
    hits.clear();
    Scanner(all, hits).scan();
    drop_overlapping_assignments(hits);
    if (hits.size() > MAX_FINDINGS)
        hits.resize(MAX_FINDINGS);
    // Line numbers, counting line breaks from one hit to the next.
    int line = 1;
    std::size_t counted = 0;
    for (const Hit& hit : hits) {
        line += int(std::count(all.begin() + std::ptrdiff_t(counted), all.begin() + std::ptrdiff_t(hit.begin), '\n'));
        counted = hit.begin;
        finding(line, QString::fromLatin1(hit.rule), all.substr(hit.begin, hit.end - hit.begin));
    }
    return findings;
}
