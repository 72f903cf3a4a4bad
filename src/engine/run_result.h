#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

// What a run left in the files its line actions changed, kept beside its backup so
// that a revert can tell the user's later edits from the run's own changes:
//   .backup/<backup>.state     {"files": {"<path>": "<hash>"}}
//   .backup/results/<hash>     the bytes, named by their XXH3 hash
// and, once the backup was reverted, "<backup>.reverted" holding the backup's hash.
// The files are read like any input: only regular files, hashes checked.
class RunResult
{
public:
    static QString state_file(const QString& backup_file) { return backup_file + QStringLiteral(".state"); }
    static QString reverted_file(const QString& backup_file) { return backup_file + QStringLiteral(".reverted"); }

    // Keeps `paths` (relative to the project root) as they are on disk now. Throws
    // EngineError.
    static void save(const QString& project_root, const QString& backup_file, const QStringList& paths);

    // Each path's bytes as the run left them: nothing for a path whose bytes are gone
    // or changed. Nothing at all when the backup has no state (it was made before
    // states were kept). Throws EngineError when the state cannot be read.
    using Files = std::map<QString, std::optional<QByteArray>>;
    static std::optional<Files> load(const QString& backup_file);

    // Whether this very backup (its bytes) was reverted already, and marking it so.
    static bool reverted(const QString& backup_file);
    static void mark_reverted(const QString& backup_file);

    // The state and mark of `file` go with it when it is moved aside to `older`.
    static void move_aside(const QString& file, const QString& older);

    static QString hash_of(QByteArrayView bytes);
};
