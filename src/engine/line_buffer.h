#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The lines of a file as a gap buffer: inserting or removing a line costs the
// distance from the previous edit, not the length of the file. The line actions of
// one instruction move through a file in order (creates upwards, deletes downwards),
// so a run of them costs about the size of the file plus the number of edits.
class LineBuffer
{
public:
    LineBuffer() = default;
    explicit LineBuffer(std::vector<std::string> lines);

    std::size_t size() const { return _items.size() - _gap_size(); }
    bool empty() const { return size() == 0; }
    std::string& operator[](std::size_t index) { return _items[index < _gap_start ? index : index + _gap_size()]; }
    std::string& back() { return (*this)[size() - 1]; }

    // Inserts `lines` so that the first of them becomes line `index` (counted from 0).
    void insert(std::size_t index, std::vector<std::string> lines);
    // Inserts `count` copies of `line` at `index`.
    void insert(std::size_t index, std::size_t count, const std::string& line);
    // Removes line `index` and hands back its text.
    std::string take(std::size_t index);

    // All lines joined, after `prefix`.
    std::string joined(const std::string& prefix = {}) const;

private:
    std::size_t _gap_size() const { return _gap_end - _gap_start; }
    void _move_gap(std::size_t index);
    void _reserve_gap(std::size_t count);

    std::vector<std::string> _items;
    std::size_t _gap_start = 0;
    std::size_t _gap_end = 0;
};
