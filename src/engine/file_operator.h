#pragma once

#include "engine/action.h"
#include "engine/line_file_cache.h"
#include "engine/project_path.h"
#include "engine/run_journal.h"

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Applies one action to the project and hands back its log message and the reverse
// actions that undo it: one, except for a line insertion that added several lines
// (filler lines, a text with line breaks, a last line that had to be terminated).
// Every failure is thrown as an EngineError.
class FileOperator
{
public:
    struct Result
    {
        QString message;
        ActionList reverse; // in the order that undoes the action
    };
    using Operation = Result (FileOperator::*)();

    static const std::map<std::pair<std::string, std::string>, Operation> OPERATIONS;

    // Reads `operation`, `mode` and `path`; throws EngineError when one is missing or
    // not a text. `cache`, when given, is shared by the line actions of one run; a
    // `journal` hears of every change before it is made. `action` must outlive this.
    FileOperator(const Action& action, const QString& project_root, LineFileCache* cache = nullptr,
                 RunJournal* journal = nullptr);

    Result run();

    Result _create_folder();
    Result _delete_folder();
    Result _create_file();
    Result _delete_file();
    Result _create_line();
    Result _delete_line();

    // The lines of the action's file, each with its terminator.
    LineBuffer& _read_lines();
    // Writes the lines back as the file's whole content (at once, or with the run's
    // other edits of the file); `undo` reverses this action's edit.
    void _write_lines(const ActionList& undo);

    const Action& action;
    QString op;
    QString mode;
    QString path; // normalized

private:
    const ProjectPath& _location() const { return *_project_path; }
    qint64 _line_number() const;
    // The member's text; nothing when it is missing; throws when it is no text.
    std::optional<std::string> _text_member(const Action::Text& member, const char* name) const;
    Action _reverse(const char* operation) const;
    Action _line_reverse(const char* operation, qint64 line) const;
    LineFileCache& _lines_cache() { return _cache ? *_cache : _own_cache; }
    // Records in the journal how to undo a change of the entry before it is made:
    // `check` is "exists" for a creation, "missing" for a deletion.
    void _announce(const char* check, const ActionList& undo);

    QString _root;
    LineFileCache* _cache;
    RunJournal* _journal;
    LineFileCache _own_cache;
    std::optional<ProjectPath> _project_path;
};
