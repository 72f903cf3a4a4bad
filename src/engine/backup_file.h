#pragma once

#include "engine/action.h"

#include <QDateTime>
#include <QString>

#include <string>
#include <string_view>

// The backup file of a run: the reverse actions of its completed actions, last first.
class BackupFile
{
public:
    static inline const QString BACKUP_DIR = QStringLiteral(".backup");

    // The backup file's name for an instruction file: its last suffix replaced by ".bak".
    static QString file_name_for(const QString& instruction_file);

    // Creates the backup folder's last level when missing, reverses `reverse_actions`
    // in place and writes them to `file` atomically. An older backup of that name is
    // kept (`move_aside`). Throws EngineError.
    static void save_backup(const QString& file, ActionList& reverse_actions);
    // Renames an existing `file` to "<name>.~N~", N one above the highest in use, as
    // numbered backups are named elsewhere: the lower the number, the older the run.
    static void move_aside(const QString& file);

    // The exact bytes of a backup file: 4-space indentation, ASCII only.
    static std::string serialize(const ActionList& reverse_actions);

    // Keeps the instruction file of a pasted answer in the backup folder of the project
    // at `project_root` as "answer-YYYYMMDD-HHMMSS.json" (with "-2", "-3" while taken),
    // so that it can be run and its run reverted as any file. Returns its path.
    // Throws EngineError.
    static QString keep_answer(const QString& project_root, std::string_view json, const QDateTime& now);

    // Reads a backup file back. Throws EngineError with the reader's, the parser's or
    // the array check's message.
    static ActionList read(const QString& file);
};
