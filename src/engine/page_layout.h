#pragma once

#include <QtGlobal>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// How a live text is cut into parts for readers that keep only the start of a page:
// each part holds whole file sections, in the text's order, up to `part_chars`
// characters; a section longer than a part is cut between its numbered lines, and the
// part that goes on with it starts with the section's header marked "(continued)".
// Found once per text; a part is then a slice of the text's bytes.
class PageLayout
{
public:
    struct Part
    {
        std::size_t begin = 0; // bytes of the text
        std::size_t end = 0;
        std::string continued_header; // "--- FILE: a.c (continued) ---" when it goes on with a section
        std::string first_file;       // where it starts and ends, for the list of parts
        std::string first_line;
        std::string last_file;
        std::string last_line;
    };

    static constexpr std::size_t DEFAULT_PART_CHARS = 50'000;
    static constexpr std::size_t MIN_PART_CHARS = 10'000;
    static constexpr std::size_t MAX_PART_CHARS = 1'000'000;

    static std::shared_ptr<const PageLayout> of(std::string_view text, std::size_t part_chars);

    // A file's section of a combined code text: its path (empty where the text has no
    // header) and its bytes, without the gap before the next section.
    struct Section
    {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::string path;
        std::size_t chars = 0;
    };
    static std::vector<Section> sections(std::string_view text);

    std::size_t count() const { return _parts.size(); }
    // Part `index`, counted from 0.
    const Part& part(std::size_t index) const { return _parts[index]; }
    std::size_t part_chars() const { return _part_chars; }
    // "src/a.c line 1 to src/c.c line 40"; for the list of parts.
    static std::string summary(const Part& part);

private:
    std::vector<Part> _parts;
    std::size_t _part_chars = DEFAULT_PART_CHARS;
};
