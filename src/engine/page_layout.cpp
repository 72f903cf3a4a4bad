#include "engine/page_layout.h"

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
std::string header_path(std::string_view line)
{
    if (!line.starts_with(HEADER_START) || !line.ends_with(HEADER_END) ||
        line.size() < HEADER_START.size() + HEADER_END.size())
        return {};
    return std::string(line.substr(HEADER_START.size(), line.size() - HEADER_START.size() - HEADER_END.size()));
}

// Sections start at the text's first header and after every gap before a header: a
// file's own lines are numbered, so no line of one starts a header.
std::vector<Section> sections_of(std::string_view text)
{
    std::vector<std::size_t> starts{0};
    const std::string needle = std::string(GAP) + std::string(HEADER_START);
    for (std::size_t at = 0;;) {
        const void* found = ::memmem(text.data() + at, text.size() - at, needle.data(), needle.size());
        if (!found)
            break;
        const std::size_t gap = std::size_t(static_cast<const char*>(found) - text.data());
        starts.push_back(gap + GAP.size());
        at = gap + GAP.size();
    }
    std::vector<Section> sections;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        Section section;
        section.begin = starts[i];
        section.end = i + 1 < starts.size() ? starts[i + 1] - GAP.size() : text.size();
        section.path = header_path(text.substr(section.begin, line_end(text, section.begin, section.end) - section.begin));
        section.chars = chars_in(text.substr(section.begin, section.end - section.begin));
        sections.push_back(std::move(section));
    }
    return sections;
}

// The number of a numbered line ("12 | text"), or "" for a header or any other line.
std::string number_of(std::string_view line)
{
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    std::size_t bar = digits;
    while (bar < line.size() && line[bar] == ' ')
        ++bar;
    if (digits == 0 || bar >= line.size() || line[bar] != '|')
        return {};
    return std::string(line.substr(0, digits));
}

class Packer
{
public:
    Packer(std::string_view text, std::size_t limit, std::vector<PageLayout::Part>& parts)
        : _text(text), _limit(limit), _parts(parts)
    {
    }

    void add(const Section& section)
    {
        const std::size_t gap = _open ? GAP.size() : 0;
        if (_open && _chars + gap + section.chars > _limit && section.chars <= _limit)
            _close();
        if (_chars + (_open ? GAP.size() : 0) + section.chars <= _limit) {
            _take(section, section.begin, section.end, section.chars);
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
    // Lines of a section too long for what room there is go in, and parts go on, one
    // line at a time; a single line longer than a part is cut where a character ends.
    void _cut(const Section& section)
    {
        std::size_t at = section.begin;
        while (at < section.end) {
            const std::size_t end = line_end(_text, at, section.end);
            const std::size_t next = std::min(end + 1, section.end);
            std::size_t chars = chars_in(_text.substr(at, end - at));
            const bool empty = !_open || _fresh;
            const std::size_t gap = empty ? 0 : 1; // the line break before it
            const std::size_t room = _limit - std::min(_limit, _chars + gap);
            std::size_t piece_end = end;
            if (chars > room) {
                // A line that a part of its own would hold starts one; a longer one
                // fills what room this part has left, so no part holds a header alone.
                if (!empty && (chars <= _limit - std::min(_limit, continued_chars(section)) || room == 0)) {
                    _close();
                    _start_continued(section);
                    continue; // the line again, in the new part
                }
                piece_end = _cut_point(at, end, room);
                chars = chars_in(_text.substr(at, piece_end - at));
            }
            _take(section, at, piece_end, chars, gap);
            if (piece_end < end) {
                _close();
                _start_continued(section);
                at = piece_end;
                continue;
            }
            at = next;
        }
    }

    // Where a stretch of at most `chars` characters from `begin` ends, at a character's end.
    std::size_t _cut_point(std::size_t begin, std::size_t end, std::size_t chars)
    {
        std::size_t at = begin;
        std::size_t counted = 0;
        while (at < end && counted < std::max<std::size_t>(chars, 1)) {
            ++at;
            while (at < end && (static_cast<unsigned char>(_text[at]) & 0xC0) == 0x80)
                ++at;
            ++counted;
        }
        return at;
    }

    // What a part that goes on with `section` holds before its first line.
    static std::size_t continued_chars(const Section& section)
    {
        return section.path.empty() ? 0 : chars_in(continued_header(section)) + 1;
    }

    static std::string continued_header(const Section& section)
    {
        return std::string(HEADER_START) + section.path + " (continued)" + std::string(HEADER_END);
    }

    void _start_continued(const Section& section)
    {
        _part = {};
        _open = true;
        _fresh = true;
        if (!section.path.empty())
            _part.continued_header = continued_header(section);
        _chars = continued_chars(section); // its line break included
    }

    // `begin` to `end` (of `section`) goes into the part; `gap` bytes before it join it.
    void _take(const Section& section, std::size_t begin, std::size_t end, std::size_t chars, std::size_t gap = 3)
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
        const std::string first = _first_number(begin, end);
        if (_part.first_file.empty() && _part.first_line.empty()) {
            _part.first_file = section.path;
            _part.first_line = first;
        }
        _part.last_file = section.path;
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

    std::string _last_number(std::size_t begin, std::size_t end) const
    {
        std::size_t line = end;
        while (line > begin) {
            const std::size_t start = _text.rfind('\n', line - 1);
            const std::size_t from = start == std::string_view::npos || start < begin ? begin : start + 1;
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
    for (const Section& section : sections_of(text))
        packer.add(section);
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
