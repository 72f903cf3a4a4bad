#include "engine/line_file_cache.h"

#include "engine/text_file.h"

#include <numeric>

std::vector<std::string>& LineFileCache::lines(const QString& target, const QString& shown_path)
{
    if (_loaded && _target == target)
        return _lines;
    flush();
    std::string text = text_file::read(target, shown_path);
    // A byte-order mark belongs to the file, not to its first line: keep it in front.
    _bom = text.starts_with(text_file::UTF8_BOM);
    if (_bom)
        text.erase(0, text_file::UTF8_BOM.size());
    _lines = text_file::split_lines(text);
    _target = target;
    _shown_path = shown_path;
    _loaded = true;
    return _lines;
}

void LineFileCache::changed()
{
    if (!_dirty_since)
        _dirty_since = _position;
}

void LineFileCache::flush()
{
    if (!_dirty_since) {
        clear();
        return;
    }
    std::string text;
    const std::size_t size = std::accumulate(_lines.begin(), _lines.end(), std::size_t{0},
                                             [](std::size_t sum, const std::string& line) { return sum + line.size(); });
    text.reserve(size + text_file::UTF8_BOM.size());
    if (_bom)
        text.append(text_file::UTF8_BOM);
    for (const std::string& line : _lines)
        text.append(line);
    const int first_changed = *_dirty_since;
    const QString target = _target;
    const QString shown_path = _shown_path;
    clear();
    try {
        text_file::write_atomic(target, text, shown_path);
    } catch (...) {
        _failed_position = first_changed;
        throw;
    }
}

void LineFileCache::clear()
{
    _loaded = false;
    _bom = false;
    _lines.clear();
    _target.clear();
    _shown_path.clear();
    _dirty_since.reset();
}
