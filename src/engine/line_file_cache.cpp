#include "engine/line_file_cache.h"

#include "engine/text_file.h"

LineBuffer& LineFileCache::lines(const QString& target, const QString& shown_path)
{
    if (_loaded && _target == target)
        return _lines;
    flush();
    std::string text = text_file::read(target, shown_path);
    // A byte-order mark belongs to the file, not to its first line: keep it in front.
    _bom = text.starts_with(text_file::UTF8_BOM);
    if (_bom)
        text.erase(0, text_file::UTF8_BOM.size());
    _lines = LineBuffer(std::move(text));
    _target = target;
    _shown_path = shown_path;
    _loaded = true;
    return _lines;
}

bool LineFileCache::take_filler_lines(qint64 count)
{
    if (count > _filler_lines_left)
        return false;
    _filler_lines_left -= count;
    return true;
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
    const std::string text = _lines.joined(_bom ? std::string(text_file::UTF8_BOM) : std::string());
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
    _lines = LineBuffer();
    _target.clear();
    _shown_path.clear();
    _dirty_since.reset();
}
