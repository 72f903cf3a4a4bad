/*
 * Cuts text into lines and edits them by rearranging offsets, while the bytes stay where they were
 * first written. An insertion appends its bytes, makes sure the gap has room, moves the gap to the
 * edited index and fills it from the front; a removal moves the gap there and widens it by one.
 * Reads map an index past the gap, so they work wherever the last edit left it. Spans hold
 * offsets, not pointers, because the arena may move when it grows.
 */
#include "engine/line_buffer.h"

#include <QtGlobal>

#include <algorithm>

namespace {

// Length of the terminator that starts at `pos`, or 0 when none starts there.
std::size_t terminator_at(std::string_view text, std::size_t pos)
{
    // Where char is signed, 0xC2 and 0xE2 would be negative without the cast and match no case.
    switch (static_cast<unsigned char>(text[pos])) {
    case '\r':
        return pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
    case '\n': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E:
        return 1;
    case 0xC2: // NEL, U+0085
        // 0xC2 also leads ordinary two-byte characters, so only the pair with 0x85 ends a line.
        return pos + 1 < text.size() && static_cast<unsigned char>(text[pos + 1]) == 0x85 ? 2 : 0;
    case 0xE2: // LS and PS, U+2028 and U+2029
        if (pos + 2 < text.size() && static_cast<unsigned char>(text[pos + 1]) == 0x80) {
            const auto last = static_cast<unsigned char>(text[pos + 2]);
            return last == 0xA8 || last == 0xA9 ? 3 : 0;
        }
        return 0;
    default:
        return 0;
    }
}

} // namespace

std::size_t LineBuffer::terminator_length(std::string_view line)
{
    const auto ends = [&line](std::string_view end) { return line.ends_with(end); };
    // The longer endings go first: for "a\r\n" the switch below would see only the LF and answer
    // 1, leaving the CR in the line's text.
    if (ends("\r\n") || ends("\xC2\x85"))
        return 2;
    if (ends("\xE2\x80\xA8") || ends("\xE2\x80\xA9"))
        return 3;
    if (line.empty())
        return 0;
    switch (line.back()) {
    case '\r': case '\n': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E:
        return 1;
    default:
        return 0;
    }
}

std::vector<std::string_view> LineBuffer::split(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = terminator_at(text, pos);
        if (length == 0) {
            ++pos;
            continue;
        }
        pos += length;
        lines.push_back(text.substr(start, pos - start));
        start = pos;
    }
    // What follows the last terminator is a line only when it has bytes: "a\nb" gives two lines,
    // "a\n" one, and empty text none.
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

LineBuffer::LineBuffer(std::string text) : _arena(std::move(text))
{
    const std::vector<std::string_view> lines = split(_arena);
    _spans.reserve(lines.size());
    for (std::string_view line : lines)
        _spans.push_back({std::uint64_t(line.data() - _arena.data()), line.size()});
    _gap_start = _gap_end = _spans.size();
}

// The view points into the arena, so a later insert, which may reallocate it, can leave the view
// dangling.
std::string_view LineBuffer::line(std::size_t index) const
{
    const Span& span = _span(index);
    return std::string_view(_arena).substr(span.offset, span.length);
}

std::string_view LineBuffer::text(std::size_t index) const
{
    const std::string_view whole = line(index);
    return whole.substr(0, whole.size() - terminator_length(whole));
}

std::string_view LineBuffer::terminator(std::size_t index) const
{
    const std::string_view whole = line(index);
    return whole.substr(whole.size() - terminator_length(whole));
}

std::string_view LineBuffer::ending() const
{
    if (!empty()) {
        const std::string_view first = terminator(0);
        if (first == "\n" || first == "\r\n" || first == "\r")
            return first;
    }
    // A file with no line end of its own yet takes the platform's line separator.
#ifdef Q_OS_WIN
    return "\r\n";
#else
    return "\n";
#endif
}

void LineBuffer::_move_gap(std::size_t index)
{
    if (_gap_size() == 0) {
        _gap_start = _gap_end = index;
        return;
    }
    const auto spans = _spans.begin();
    if (index < _gap_start) {
        const std::size_t count = _gap_start - index;
        // The ranges can overlap, so the copy runs from the back. With the gap at [5, 8) and index
        // 3, spans 3 and 4 go to places 6 and 7, and the gap becomes [3, 6).
        std::move_backward(spans + std::ptrdiff_t(index), spans + std::ptrdiff_t(_gap_start),
                           spans + std::ptrdiff_t(_gap_end));
        _gap_start -= count;
        _gap_end -= count;
    } else if (index > _gap_start) {
        const std::size_t count = index - _gap_start;
        std::move(spans + std::ptrdiff_t(_gap_end), spans + std::ptrdiff_t(_gap_end + count),
                  spans + std::ptrdiff_t(_gap_start));
        _gap_start += count;
        _gap_end += count;
    }
}

void LineBuffer::_reserve_gap(std::size_t count)
{
    if (_gap_size() >= count)
        return;
    // Grow geometrically, so that many single inserts stay linear in total.
    const std::size_t gap = std::max(count, size() / 2 + 16);
    std::vector<Span> grown;
    grown.reserve(size() + gap);
    grown.insert(grown.end(), _spans.begin(), _spans.begin() + std::ptrdiff_t(_gap_start));
    grown.resize(_gap_start + gap);
    grown.insert(grown.end(), _spans.begin() + std::ptrdiff_t(_gap_end), _spans.end());
    _spans = std::move(grown);
    _gap_end = _gap_start + gap;
}

LineBuffer::Span LineBuffer::_append(std::string_view bytes)
{
    const Span span{_arena.size(), bytes.size()};
    _arena.append(bytes);
    return span;
}

std::size_t LineBuffer::insert(std::size_t index, std::string_view bytes)
{
    const Span whole = _append(bytes);
    // Splits the arena's copy rather than `bytes`, so that each piece's offset can be measured
    // from the start of the arena.
    const std::vector<std::string_view> lines = split(std::string_view(_arena).substr(whole.offset, whole.length));
    _reserve_gap(lines.size());
    _move_gap(index);
    for (std::string_view piece : lines)
        _spans[_gap_start++] = {std::uint64_t(piece.data() - _arena.data()), piece.size()};
    return lines.size();
}

void LineBuffer::insert_copies(std::size_t index, std::size_t count, std::string_view bytes)
{
    const Span shared = _append(bytes);
    _reserve_gap(count);
    _move_gap(index);
    for (std::size_t i = 0; i < count; ++i)
        _spans[_gap_start++] = shared;
}

std::string LineBuffer::take(std::size_t index)
{
    _move_gap(index);
    // After the move, line `index` sits just behind the gap, so raising the gap's end by one
    // removes it. Its bytes stay in the arena; `index` must be below size().
    const Span span = _spans[_gap_end++];
    return _arena.substr(span.offset, span.length);
}

std::string LineBuffer::joined(std::string_view prefix) const
{
    std::size_t length = prefix.size();
    for (std::size_t i = 0; i < size(); ++i)
        length += _span(i).length;
    std::string text;
    text.reserve(length);
    text.append(prefix);
    for (std::size_t i = 0; i < size(); ++i)
        text.append(line(i));
    return text;
}
