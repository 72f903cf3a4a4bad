#pragma once

#include "engine/action.h"
#include "engine/snapshot_store.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Whether the line numbers of an instruction file still say what the AI meant. The AI
// numbered its lines by the text it read; the file may have changed since (the user
// edited it, a formatter ran, an earlier run). For each file that line actions touch,
// its base is the file as the AI read it (the snapshot the instruction names with
// "page", or the newest read one):
// - the file is as it was read: the numbers run as written;
// - it changed, and the AI's changes touch no line the user changed, nor insert where
//   the user inserted: git's three-way merge of base, disk and the AI's result gives
//   the text to reach, and the AI's actions get the numbers that reach it (checked by
//   running them on a copy);
// - otherwise the file conflicts, and nothing runs unless the user says so.
// A file delete of a file changed since the read conflicts too. Without a base (never
// shared or packed, or the store is off) a file is not checked. A line delete may
// carry "expect": the texts its lines must hold once carried over.
class DriftCheck
{
public:
    enum class State {
        AsRead,     // as the AI read it
        Kept,       // changed apart from the AI's lines; the numbers hold
        Moved,      // changed above the AI's lines; the numbers move
        Conflict,   // changed where the AI changes it, or cannot be sure
        NotChecked, // no text the AI read holds it
        Made,       // made or removed by the instructions themselves
    };

    // Lines counted from 1, both ends included. A removal has no lines left: `last` is
    // `first` - 1, and `first` is the line after the place.
    struct Range
    {
        qint64 first = 0;
        qint64 last = 0;
        bool operator==(const Range&) const = default;
    };

    struct File
    {
        QString path;
        State state = State::NotChecked;
        QString reason;           // why it conflicts or is not checked
        QString base_id;          // the text the AI read
        QDateTime read_at;        // when it read it; null when the text was named but not seen read
        std::vector<Range> ai_lines;   // the AI's lines, as it numbered them
        std::vector<Range> user_lines; // what changed since, on disk now
        qint64 min_shift = 0;
        qint64 max_shift = 0;
        bool named_unknown = false; // the instruction named a text the store does not hold
    };

    struct Mismatch
    {
        QString path;
        qint64 line = 0;     // as it would run
        qint64 written = 0;  // as the AI wrote it
        std::string expected;
        std::optional<std::string> found; // nothing: the file has no such line
    };

    struct Report
    {
        std::vector<File> files;
        // For each action, the line it runs on: the AI's line carried over (line actions
        // with a line), else the action's own value. Lines, not copies of the actions: a
        // check of many actions must not copy them all.
        std::vector<qint64> lines;
        // For each action, the line the AI wrote (line actions), 0 for others.
        std::vector<qint64> written_lines;
        std::vector<Mismatch> mismatches_moved;
        // The line actions that would fail when they run (the first of each file, tried
        // on a copy of the file as it is now, with the lines they run on), with why;
        // filled by find_failures, for the preview.
        std::map<std::size_t, QString> failures;

        // `actions` (those checked) with their lines carried over.
        ActionList moved(const ActionList& actions) const;
        // Whether any action runs on another line than the AI wrote.
        bool moves_lines(const ActionList& actions) const;

        bool has_conflicts() const;
        bool has_moves() const;
        const File* file(const QString& path) const;
    };

    static Report check(const ActionList& actions, const QString& project_root, const SnapshotStore* store);
    // The same against other bases than what the AI read (a revert's: the files as its
    // run left them). `find` gives a path's base, or nothing; `enabled` says whether
    // bases are kept at all.
    struct Bases
    {
        std::function<std::optional<SnapshotStore::Base>(const QString& path, const QString& page)> find;
        bool enabled = false;
        // Other bases that could as well be the one (none named): their results must
        // agree with `find`'s.
        std::function<std::vector<SnapshotStore::Base>(const QString& path, const SnapshotStore::Base& base)> others;
    };
    // "text <id> read at <time>", as conflicts name the texts.
    static QString text_name(const QString& id, const QDateTime& read_at);
    static Report check(const ActionList& actions, const QString& project_root, const Bases& bases);
    // The expectations that `actions`, run as they are, do not meet.
    static std::vector<Mismatch> expectations(const ActionList& actions, const QString& project_root);

    // Tries each file's line actions of `actions` (those `report` checked), on the lines
    // they run on, on a copy of the file as it is now, and fills `report.failures`.
    static void find_failures(Report& report, const ActionList& actions, const QString& project_root);

    // "lines 3-5, 9", "line 4", "after line 7 (removed)".
    static QString describe(const std::vector<Range>& ranges);
    // A conflict as a sentence: "You changed line 10 since the AI read it; the AI
    // changes its line 10."
    static QString conflict_sentence(const File& file);
    // "+3", "-2", "+1 to +4".
    static QString describe_shift(const File& file);
};
