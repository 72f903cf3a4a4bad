#include "engine/line_buffer.h"

#include <algorithm>
#include <iterator>

LineBuffer::LineBuffer(std::vector<std::string> lines)
    : _items(std::move(lines)), _gap_start(_items.size()), _gap_end(_items.size())
{
}

void LineBuffer::_move_gap(std::size_t index)
{
    if (_gap_size() == 0) { // nothing to move, and moving would assign lines to themselves
        _gap_start = _gap_end = index;
        return;
    }
    const auto items = _items.begin();
    if (index < _gap_start) {
        const std::size_t count = _gap_start - index;
        std::move_backward(items + static_cast<std::ptrdiff_t>(index), items + static_cast<std::ptrdiff_t>(_gap_start),
                           items + static_cast<std::ptrdiff_t>(_gap_end));
        _gap_start -= count;
        _gap_end -= count;
    } else if (index > _gap_start) {
        const std::size_t count = index - _gap_start;
        std::move(items + static_cast<std::ptrdiff_t>(_gap_end), items + static_cast<std::ptrdiff_t>(_gap_end + count),
                  items + static_cast<std::ptrdiff_t>(_gap_start));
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
    std::vector<std::string> grown;
    grown.reserve(size() + gap);
    std::move(_items.begin(), _items.begin() + static_cast<std::ptrdiff_t>(_gap_start), std::back_inserter(grown));
    grown.resize(_gap_start + gap);
    std::move(_items.begin() + static_cast<std::ptrdiff_t>(_gap_end), _items.end(), std::back_inserter(grown));
    _items = std::move(grown);
    _gap_end = _gap_start + gap;
}

void LineBuffer::insert(std::size_t index, std::vector<std::string> lines)
{
    _reserve_gap(lines.size());
    _move_gap(index);
    for (std::string& line : lines)
        _items[_gap_start++] = std::move(line);
}

void LineBuffer::insert(std::size_t index, std::size_t count, const std::string& line)
{
    _reserve_gap(count);
    _move_gap(index);
    for (std::size_t i = 0; i < count; ++i)
        _items[_gap_start++] = line;
}

std::string LineBuffer::take(std::size_t index)
{
    _move_gap(index);
    std::string line = std::move(_items[_gap_end]);
    _items[_gap_end].clear();
    ++_gap_end;
    return line;
}

std::string LineBuffer::joined(const std::string& prefix) const
{
    std::size_t length = prefix.size();
    for (const std::string& line : _items)
        length += line.size(); // the gap holds only empty strings
    std::string text;
    text.reserve(length);
    text.append(prefix);
    for (std::size_t i = 0; i < _items.size(); ++i) {
        if (i < _gap_start || i >= _gap_end)
            text.append(_items[i]);
    }
    return text;
}
