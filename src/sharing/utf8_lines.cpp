#include "sharing/utf8_lines.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

// True when one of the eight bytes is below 0x20 or above 0x7F: the only bytes that
// can end a line or start a multi-byte sequence. Exact as a yes/no answer: a borrow
// can only start at a byte below 0x20, which is itself such a byte.
inline bool has_special_byte(std::uint64_t v)
{
    return (((v - ONES * 0x20) | v) & HIGHS) != 0;
}

inline bool is_ascii_terminator(unsigned char c)
{
    return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E);
}

} // namespace

int Utf8Lines::sequence_length(QByteArrayView text, qsizetype at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
    const qsizetype left = text.size() - at;
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    const auto continuation = [&](int i) { return i < left && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 2)
            return 0;
        // No overlong forms (E0 80..9F) and no surrogates (ED A0..BF).
        if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F))
            return 0;
        return continuation(1) && continuation(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 2)
            return 0;
        // Nothing overlong (F0 80..8F) and nothing beyond U+10FFFF (F4 90..BF).
        if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F))
            return 0;
        return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

bool Utf8Lines::split(QByteArrayView text, std::vector<Span>& lines, QString& error)
{
    lines.clear();
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype size = text.size();
    qsizetype line_start = 0;
    qsizetype i = 0;
    while (i < size) {
        // Plain ASCII without control bytes goes eight bytes at a time.
        while (size - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, data + i, sizeof word);
            if (has_special_byte(word))
                break;
            i += 8;
        }
        if (i >= size)
            break;
        const unsigned char c = data[i];
        int terminator = 0;
        if (c < 0x80) {
            if (is_ascii_terminator(c))
                terminator = (c == 0x0D && i + 1 < size && data[i + 1] == 0x0A) ? 2 : 1;
            else {
                ++i;
                continue;
            }
        } else {
            const int length = sequence_length(text, i);
            if (length == 0) {
                error = QStringLiteral("invalid UTF-8: byte 0x%1 at offset %2 does not form a valid character")
                            .arg(uint(c), 2, 16, QLatin1Char('0'))
                            .arg(i);
                return false;
            }
            const bool nel = c == 0xC2 && data[i + 1] == 0x85;
            const bool separator = c == 0xE2 && data[i + 1] == 0x80 && (data[i + 2] == 0xA8 || data[i + 2] == 0xA9);
            if (!nel && !separator) {
                i += length;
                continue;
            }
            terminator = length;
        }
        lines.push_back({line_start, i});
        i += terminator;
        line_start = i;
    }
    if (line_start < size)
        lines.push_back({line_start, size});
    return true;
}
