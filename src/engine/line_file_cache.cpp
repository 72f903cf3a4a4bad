/*
 * Holds one file's lines between edits and turns the collected changes into a single write.
 * Loading a different target flushes the old one first; each edit made through the returned buffer
 * must then be reported with changed(), since flush() simply discards lines not marked dirty. The
 * run's position has to be set before changed(), which remembers the first one for reporting a
 * failed write.
 */
#include "engine/line_file_cache.h"

#include "engine/run_journal.h"
#include "engine/text_file.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

LineBuffer& LineFileCache::lines(const QString& target, const QString& shown_path)
{
    if (_loaded && _target == target)
        return _lines;
    // Must come before the read, which is evaluated ahead of preload()'s own flush: pending lines
    // reach the disk first, and if that fails nothing is read.
    flush();
    preload(target, shown_path, text_file::read(target, shown_path));
    return _lines;
}

void LineFileCache::preload(const QString& target, const QString& shown_path, std::string text)
{
    flush();
    // Hashed before the byte-order mark is cut off, so that the hash covers the file's full bytes.
    if (_journal)
        _original_hash = RunJournal::content_hash(text);
    // A byte-order mark belongs to the file, not to its first line: keep it in front.
    _bom = text.starts_with(text_file::UTF8_BOM);
    if (_bom)
        text.erase(0, text_file::UTF8_BOM.size());
    _lines = LineBuffer(std::move(text));
    _target = target;
    _shown_path = shown_path;
    _loaded = true;
}

std::string LineFileCache::text() const
{
    return _lines.joined(_bom ? std::string(text_file::UTF8_BOM) : std::string());
}

const QString& LineFileCache::canonical_root(const QString& root)
{
    // canonicalFilePath() is empty for a path that does not exist, so an empty result is tried
    // again on the next call.
    if (_root != root || _canonical_root.isEmpty()) {
        _root = root;
        _canonical_root = QFileInfo(root).canonicalFilePath();
    }
    return _canonical_root;
}

const ProjectPath& LineFileCache::line_path(const QString& canonical_root, const QString& path)
{
    if (!_line_path || _line_path->shown() != path)
        _line_path.emplace(canonical_root, path);
    return *_line_path;
}

const QString& LineFileCache::normalized_path(const std::string& path)
{
    if (path != _raw_path || _normalized_path.isEmpty()) {
        _raw_path = path;
        _normalized_path = ProjectPath::normalize(QString::fromStdString(path));
    }
    return _normalized_path;
}

bool LineFileCache::take_filler_lines(qint64 count)
{
    // A refused request leaves the budget intact: with 40 left, asking for 50 fails and asking for
    // 40 still succeeds. clear() does not refill it.
    if (count > _filler_lines_left)
        return false;
    _filler_lines_left -= count;
    return true;
}

void LineFileCache::changed(const ActionList& undo)
{
    if (!_dirty_since)
        _dirty_since = _position;
    if (!_journal)
        return;
    // Written at once: a run of many line edits would otherwise keep a copy of each.
    _pending_undo_starts.push_back(_pending_undo.size());
    for (std::size_t i = 0; i < undo.size(); ++i) {
        if (i > 0)
            _pending_undo += ',';
        undo[i].dump_to(_pending_undo, -1, 0, true);
    }
}

void LineFileCache::flush()
{
    // Dropped even when nothing is pending, because the action that follows may change a folder or
    // link on the way.
    _line_path.reset();
    if (!_dirty_since) {
        clear();
        return;
    }
    const std::string text = _lines.joined(_bom ? std::string(text_file::UTF8_BOM) : std::string());
    const int first_changed = *_dirty_since;
    const QString target = _target;
    const QString shown_path = _shown_path;
    RunJournal::Record record{"content", shown_path.toStdString(), _original_hash, {}, {}, {}, {}, {}};
    // Newest change first, each change's own list in the order that undoes it.
    record.undo_json.reserve(_pending_undo.size() + _pending_undo_starts.size());
    // Lists "a1,a2" and then "b1" are stored as "a1,a2b1" with starts 0 and 5; walking back gives
    // "b1,a1,a2". An empty list is skipped, so it leaves no stray comma.
    for (std::size_t end = _pending_undo.size(), i = _pending_undo_starts.size(); i-- > 0;) {
        const std::size_t start = _pending_undo_starts[i];
        if (end > start) {
            if (!record.undo_json.empty())
                record.undo_json += ',';
            record.undo_json.append(_pending_undo, start, end - start);
        }
        end = start;
    }
    // Everything the write needs is copied by now. Clearing first means a failed write leaves no
    // stale lines behind, and the next lines() call reads the disk again.
    clear();
    try {
        text_file::BeforeCommit announce;
        if (_journal) {
            record.new_hash = RunJournal::content_hash(text);
            announce = [this, &record](const QString& saved_copy) {
                if (!saved_copy.isEmpty())
                    record.copy = QDir(_journal->project_root()).relativeFilePath(saved_copy).toStdString();
                _journal->record(record);
            };
        }
        text_file::write_bytes_atomic(target, text, shown_path, announce);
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
    _original_hash.clear();
    _pending_undo.clear();
    _pending_undo_starts.clear();
}
