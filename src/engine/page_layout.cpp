#include "engine/page_layout.h"

#include "engine/sys_io.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::string_view HEADER_START = "--- FILE: ";
constexpr std::string_view HEADER_END = " ---";
constexpr std::string_view GAP = "\n\n\n";

using Section = PageLayout::Section;

// Characters (code points) of UTF-8 bytes: every byte that does not continue one.
std::size_t chars_in(std::string_view bytes)
{
    std::size_t count = 0;
    for (const char c : bytes)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::size_t line_end(std::string_view text, std::size_t from, std::size_t limit)
{
    const void* found = std::memchr(text.data() + from, '\n', limit - from);
    return found ? std::size_t(static_cast<const char*>(found) - text.data()) : limit;
}

// The path of a header line, or nothing when the line is not one.
std::string_view header_path(std::string_view line)
{
    if (!line.starts_with(HEADER_START) || !line.ends_with(HEADER_END) ||
        line.size() < HEADER_START.size() + HEADER_END.size())
        return {};
    return line.substr(HEADER_START.size(), line.size() - HEADER_START.size() - HEADER_END.size());
}

// A section as the layout reads it: its path stays a view into the text.
struct SectionView
{
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view path;
    std::size_t chars = 0;
};

// Hands `take` each section in turn. Sections start at the text's first header and
// after every gap before a header: a file's own lines are numbered, so no line of one
// starts a header. Nothing is gathered, so a text of many tiny files costs no list.
template <class Take>
void for_each_section(std::string_view text, Take take)
{
    const std::string needle = std::string(GAP) + std::string(HEADER_START);
    std::size_t begin = 0;
    for (;;) {
        const void* found = sys::find_bytes(text.data() + begin, text.size() - begin, needle.data(), needle.size());
        const std::size_t end = found ? std::size_t(static_cast<const char*>(found) - text.data()) : text.size();
        SectionView section{begin, end, header_path(text.substr(begin, line_end(text, begin, end) - begin)),
                            chars_in(text.substr(begin, end - begin))};
        take(section);
        if (!found)
            break;
        begin = end + GAP.size();
    }
}

std::vector<Section> sections_of(std::string_view text)
{
    std::vector<Section> sections;
    for_each_section(text, [&sections](const SectionView& view) {
        sections.push_back({view.begin, view.end, std::string(view.path), view.chars});
    });
    return sections;
}

// The number of a numbered line ("12 | text"), or "" for a header or any other line.
std::string number_of(std::string_view line)
{
    // Line numbers have a few digits: a run of thousands is not one, and is not copied.
    constexpr std::size_t MOST_DIGITS = 20;
    std::size_t digits = 0;
    while (digits < line.size() && digits <= MOST_DIGITS && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    if (digits > MOST_DIGITS)
        return {};
    std::size_t bar = digits;
    while (bar < line.size() && line[bar] == ' ')
        ++bar;
    if (digits == 0 || bar >= line.size() || line[bar] != '|')
        return {};
    return std::string(line.substr(0, digits));
}

// A path as the parts name it: whole when short, otherwise its start and its end
// around "...", so that a header line of any length costs a part a few hundred bytes.
std::string shown_path(std::string_view path)
{
    constexpr std::size_t KEPT = 96;
    if (path.size() <= 2 * KEPT + 8)
        return std::string(path);
    std::size_t head = KEPT;
    while (head > 0 && (static_cast<unsigned char>(path[head]) & 0xC0) == 0x80)
        --head;
    std::size_t tail = path.size() - KEPT;
    while (tail < path.size() && (static_cast<unsigned char>(path[tail]) & 0xC0) == 0x80)
        ++tail;
    return std::string(path.substr(0, head)) + "..." + std::string(path.substr(tail));
}

// Fills parts in one pass over the text: every byte is looked at a bounded number of
// times, whatever the lines' lengths, so a layout costs time in proportion to the text.
class Packer
{
public:
    Packer(std::string_view text, std::size_t limit, std::vector<PageLayout::Part>& parts)
        : _text(text), _limit(limit), _parts(parts)
    {
    }

    void add(const SectionView& section)
    {
        _path = shown_path(section.path);
        _continued = _path.empty() ? std::string() : std::string(HEADER_START) + _path + " (continued)" + std::string(HEADER_END);
        const std::size_t gap = _open ? GAP.size() : 0;
        if (_open && _chars + gap + section.chars > _limit && section.chars <= _limit)
            _close();
        if (_chars + (_open ? GAP.size() : 0) + section.chars <= _limit) {
            _take(section.begin, section.end, section.chars);
            return;
        }
        _cut(section);
    }

    void finish()
    {
        if (_open)
            _close();
    }

private:
    struct Stretch
    {
        std::size_t end = 0;   // where it ends, at a character's end
        std::size_t chars = 0; // characters in it
    };

    // The longest stretch from `begin` within `end` of at most `most` characters (at
    // least one, where there is one). Looks at no more bytes than it takes.
    Stretch _stretch(std::size_t begin, std::size_t end, std::size_t most) const
    {
        most = std::max<std::size_t>(most, 1);
        Stretch stretch{begin, 0};
        std::size_t at = begin;
        while (at < end && stretch.chars < most) {
            ++at;
            while (at < end && (static_cast<unsigned char>(_text[at]) & 0xC0) == 0x80)
                ++at;
            ++stretch.chars;
        }
        stretch.end = at;
        return stretch;
    }

    // Lines of a section too long for what room there is go in, and parts go on, one
    // line at a time; a single line longer than a part is cut where a character ends.
    void _cut(const SectionView& section)
    {
        const std::size_t own = _limit - std::min(_limit - 1, continued_chars()); // a continued part's room
        std::size_t at = section.begin;
        std::size_t end = section.begin; // of the line `at` is in, found once per line
        while (at < section.end) {
            if (at >= end)
                end = line_end(_text, at, section.end);
            const bool empty = !_open || _fresh;
            const std::size_t gap = empty ? 0 : 1; // the line break before it
            const std::size_t room = _limit - std::min(_limit, _chars + gap);
            const Stretch piece = _stretch(at, end, room);
            if (piece.end < end || (room == 0 && !empty)) {
                // A line that a part of its own would hold starts one; a longer one
                // fills what room this part has left, so no part holds a header alone.
                if (!empty && (room == 0 || _stretch(at, end, own).end == end)) {
                    _close();
                    _start_continued();
                    continue; // the line again, in the new part
                }
                _take(at, piece.end, piece.chars, gap);
                _close();
                _start_continued();
                at = piece.end;
                continue;
            }
            _take(at, end, piece.chars, gap);
            at = std::min(end + 1, section.end);
        }
    }

    // What a part that goes on with the section holds before its first line.
    std::size_t continued_chars() const { return _continued.empty() ? 0 : chars_in(_continued) + 1; }

    void _start_continued()
    {
        _part = {};
        _open = true;
        _fresh = true;
        _part.continued_header = _continued;
        _chars = continued_chars(); // its line break included
    }

    // `begin` to `end` (of the section being added) goes into the part; `gap` bytes
    // before it join it.
    void _take(std::size_t begin, std::size_t end, std::size_t chars, std::size_t gap = 3)
    {
        if (!_open) {
            _part = {};
            _open = true;
            _fresh = true;
        }
        if (_fresh) {
            _part.begin = begin;
            _fresh = false;
        } else {
            _chars += gap;
        }
        _part.end = end;
        _chars += chars;
        if (_part.first_file.empty() && _part.first_line.empty()) {
            _part.first_file = _path;
            _part.first_line = _first_number(begin, end);
        }
        if (_part.last_file != _path)
            _part.last_file = _path;
        const std::string last = _last_number(begin, end);
        if (!last.empty())
            _part.last_line = last;
    }

    std::string _first_number(std::size_t begin, std::size_t end) const
    {
        for (std::size_t at = begin; at < end;) {
            const std::size_t line = line_end(_text, at, end);
            const std::string number = number_of(_text.substr(at, line - at));
            if (!number.empty())
                return number;
            at = line + 1;
        }
        return {};
    }

    // Searches back from `end` no further than `begin`.
    std::string _last_number(std::size_t begin, std::size_t end) const
    {
        std::size_t line = end;
        while (line > begin) {
            const void* found = sys::find_last_byte(_text.data() + begin, '\n', line - begin);
            const std::size_t from = found ? std::size_t(static_cast<const char*>(found) - _text.data()) + 1 : begin;
            const std::string number = number_of(_text.substr(from, line - from));
            if (!number.empty())
                return number;
            if (from == begin)
                break;
            line = from - 1;
        }
        return {};
    }

    void _close()
    {
        _parts.push_back(std::move(_part));
        _part = {};
        _open = false;
        _chars = 0;
    }

    std::string_view _text;
    std::size_t _limit;
    std::vector<PageLayout::Part>& _parts;
    PageLayout::Part _part;
    std::string _path;      // of the section being added, as parts name it
    std::string _continued; // its "(continued)" header
    bool _open = false;
    bool _fresh = false;
    std::size_t _chars = 0;
};

} // namespace

std::shared_ptr<const PageLayout> PageLayout::of(std::string_view text, std::size_t part_chars)
{
    auto layout = std::make_shared<PageLayout>();
    layout->_part_chars = std::clamp(part_chars, MIN_PART_CHARS, MAX_PART_CHARS);
    Packer packer(text, layout->_part_chars, layout->_parts);
    for_each_section(text, [&packer](const SectionView& section) { packer.add(section); });
    packer.finish();
    if (layout->_parts.empty())
        layout->_parts.push_back({});
    return layout;
}

std::vector<PageLayout::Section> PageLayout::sections(std::string_view text)
{
    return sections_of(text);
}

std::string PageLayout::summary(const Part& part)
{
    const auto place = [](const std::string& file, const std::string& line) {
        if (file.empty())
            return line.empty() ? std::string("the start") : "line " + line;
        return line.empty() ? file : file + " line " + line;
    };
    if (part.first_file == part.last_file && !part.first_line.empty() && !part.last_line.empty())
        return (part.first_file.empty() ? std::string() : part.first_file + " ") +
               (part.first_line == part.last_line ? "line " + part.first_line
                                                  : "lines " + part.first_line + "-" + part.last_line);
    return place(part.first_file, part.first_line) + " to " + place(part.last_file, part.last_line);
}
