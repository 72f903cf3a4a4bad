#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The lines of a file, each with its own terminator exactly as it is on disk (LF,
// CR LF, a lone CR, VT, FF, U+001C to U+001E, NEL, LS, PS; the last line may have
// none), so that writing the lines back changes no byte of a line that was not edited.
//
// The bytes live in one arena that only grows: the file's text, then every inserted
// line. A line is a 16-byte span into it, and the spans form a gap buffer, so
// inserting or removing a line costs the distance from the previous edit. The line
// actions of one instruction move through a file in order, so a run of them costs
// about the size of the file plus the number of edits, and the memory of the file's
// size plus 16 bytes a line.
class LineBuffer
{
public:
    LineBuffer() = default;
    explicit LineBuffer(std::string text);

    std::size_t size() const { return _spans.size() - _gap_size(); }
    bool empty() const { return size() == 0; }

    // Line `index` (from 0) with its terminator; its text without; the terminator alone.
    std::string_view line(std::size_t index) const;
    std::string_view text(std::size_t index) const;
    std::string_view terminator(std::size_t index) const;

    // The line ending new lines take: that of the first line when it ends in LF,
    // CR LF or CR, otherwise the platform's line separator (LF; CR LF on Windows).
    std::string_view ending() const;

    // Inserts `bytes`, split into lines, so that the first of them becomes line
    // `index`; returns how many lines that makes.
    std::size_t insert(std::size_t index, std::string_view bytes);
    // Inserts `count` copies of the line `bytes` at `index`; the copies share one place
    // in the arena.
    void insert_copies(std::size_t index, std::size_t count, std::string_view bytes);
    // Removes line `index` and hands back its bytes.
    std::string take(std::size_t index);

    // All lines joined, after `prefix`.
    std::string joined(std::string_view prefix = {}) const;

    // The length of the line terminator at the end of `line`, 0 when it has none.
    static std::size_t terminator_length(std::string_view line);
    // Cuts `text` after every line terminator; CR LF is one terminator.
    static std::vector<std::string_view> split(std::string_view text);

private:
    struct Span
    {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    std::size_t _gap_size() const { return _gap_end - _gap_start; }
    const Span& _span(std::size_t index) const { return _spans[index < _gap_start ? index : index + _gap_size()]; }
    void _move_gap(std::size_t index);
    void _reserve_gap(std::size_t count);
    Span _append(std::string_view bytes);

    std::string _arena;
    std::vector<Span> _spans;
    std::size_t _gap_start = 0;
    std::size_t _gap_end = 0;
};
