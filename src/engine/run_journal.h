#pragma once

#include "engine/action.h"

#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The record a normal run keeps while it changes the project, so that a run killed at
// any moment can still be undone: before each change reaches the disk, the reverse
// actions that undo it are appended here, with a check that tells, afterwards, whether
// the change took place. A run that finishes writes its backup file and removes the
// journal; an interrupted one leaves it in the backup folder for `zozir revert`.
//
// One record per line, JSON:
//   {"check":"exists","path":P,"undo":[...]}    undo when P exists (P was created)
//   {"check":"missing","path":P,"undo":[...]}   undo when P is missing (P was deleted)
//   {"check":"content","path":P,"old":H,"new":H,"copy":C,"undo":[...]}
//        undo when P's bytes hash to "new"; when they hash to neither, the write was
//        cut short and the copy C of the old bytes (if any) is put back.
//   {"check":"run","paths":[P...],"undo":[]}
//        first, before the run writes anything: the paths it will act on, beside which
//        temporary files of a write cut short may lie.
// "undo" lists reverse actions in the order that undoes the change.
class RunJournal
{
public:
    struct Record
    {
        std::string check;
        std::string path;
        std::string old_hash;
        std::string new_hash;
        std::string copy; // relative to the project root; empty when none
        ActionList undo;
        std::vector<std::string> paths; // of a "run" record
        // `undo` written as JSON already (the array's elements), when it is not in `undo`.
        std::string undo_json;
    };

    // A journal at `file` (absolute; created with the first record, together with its
    // folder when that is missing: the folder goes again with the journal when empty).
    RunJournal(QString project_root, QString file, QString shown_file);
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // Appends a record and returns once it is written. Throws EngineError when it
    // cannot be written: the change it announces must not be made then.
    void record(const Record& record);
    // Deletes the journal, once the run's backup file holds what it held.
    void remove();
    bool written() const { return _fd >= 0; }
    const QString& project_root() const { return _project_root; }
    const QString& shown_file() const { return _shown_file; }

    // Removes what interrupted writes left in `folder` (once per folder and run).
    void clean_folder_once(const QString& folder);
    // The same for the folder that holds `entry`; cheap when the entry is the last one's.
    void clean_beside_once(const QString& entry);

    // The records of a journal file, oldest first; a last line cut short by an
    // interruption is left out. Throws EngineError.
    static std::vector<Record> read(const QString& file);

    // The journal's name for a backup file name ("changes.bak" → "changes.journal"),
    // with a number added while `taken` says a name is in use.
    static QString file_name_for(const QString& backup_name, const std::function<bool(const QString&)>& taken);
    static inline const QString SUFFIX = QStringLiteral(".journal");

    // The hash that "content" records compare.
    static std::string content_hash(std::string_view bytes);

private:
    QString _project_root;
    QString _file;
    QString _shown_file;
    int _fd = -1;
    bool _made_folder = false;
    std::set<QString> _cleaned_folders;
    QString _last_entry;
};
