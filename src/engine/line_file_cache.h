#pragma once

#include "engine/action.h"
#include "engine/line_buffer.h"
#include "engine/project_path.h"

#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The lines of one file while a run edits it line by line.
//
// A run of many line actions on one file would otherwise read and rewrite the whole
// file once per action. The cache keeps the lines of the file in memory and writes
// them back, atomically, when the run moves on to another file or to an action of
// another kind, and when it ends. Every action still sees the file exactly as the
// previous one left it.
//
// A write-back that fails leaves the file as it was on disk; `failed_position()`
// then names the first action whose change was lost, so the run can report the
// failure there, as if that action's own write had failed.
//
// With a journal, each write-back is announced there first, with the reverse actions
// of the edits it holds and the hashes of the file before and after.
class RunJournal;

class LineFileCache
{
public:
    explicit LineFileCache(RunJournal* journal = nullptr) : _journal(journal) {}
    void set_journal(RunJournal* journal) { _journal = journal; }

    // The run's position of the action that is about to use the cache.
    void set_position(int position) { _position = position; }

    // The lines of the file at `target` (a fully resolved path), each with its
    // terminator, without a leading byte-order mark. Writes back another file's
    // pending lines first. Throws EngineError.
    LineBuffer& lines(const QString& target, const QString& shown_path);

    // Takes `text` as the lines of `target` without reading it, as if just read.
    void preload(const QString& target, const QString& shown_path, std::string text);
    // The text of the lines held now, as a write-back would write it.
    std::string text() const;

    // The project root with every link resolved, worked out once per run.
    const QString& canonical_root(const QString& root);
    // Where a line action's (normalized) path leads: resolved once while the run's line
    // actions stay on the same path (they change no folder or link on the way).
    const ProjectPath& line_path(const QString& canonical_root, const QString& path);

    // `path` as ProjectPath::normalize gives it, worked out again only for a new path:
    // the line actions of a run mostly name one file after another.
    const QString& normalized_path(const std::string& path);

    // Takes `count` empty lines from what a run may add to fill gaps below inserted
    // lines; false, and nothing taken, when that would exceed MAX_FILLER_LINES. Each
    // filler line costs a reverse action in the backup, so a run gets few of them.
    bool take_filler_lines(qint64 count);
    static constexpr qint64 MAX_FILLER_LINES = 100000;

    // Notes that the lines handed out by `lines()` were changed; `undo` reverses the
    // change, in the order that undoes it.
    void changed(const ActionList& undo);

    // Writes pending lines back. Throws EngineError; the pending lines are dropped then.
    void flush();

    // The position of the first action whose change a failed write-back lost.
    std::optional<int> failed_position() const { return _failed_position; }
    std::optional<int> take_failed_position() { return std::exchange(_failed_position, std::nullopt); }

private:
    void clear();

    RunJournal* _journal = nullptr;
    QString _root;
    QString _canonical_root;
    std::optional<ProjectPath> _line_path;
    std::string _raw_path;
    QString _normalized_path;
    QString _target;
    QString _shown_path;
    std::string _original_hash;
    // The undo lists of the changes not written yet, as the journal writes them: each
    // change's list where it starts in the text, oldest first.
    std::string _pending_undo;
    std::vector<std::size_t> _pending_undo_starts;
    bool _loaded = false;
    bool _bom = false;
    LineBuffer _lines;
    int _position = 0;
    qint64 _filler_lines_left = MAX_FILLER_LINES;
    std::optional<int> _dirty_since;
    std::optional<int> _failed_position;
};
