#pragma once

#include <QSet>
#include <QString>

#include <optional>

// Which entries of the project are shared with the AI. A mark on a folder holds for
// everything below it unless a nearer mark says otherwise; at the start the root is
// marked hidden, so nothing is shared. The program's own store of backups (".backup")
// is never shared: it holds the texts that runs deleted.
class PathVisibility
{
public:
    QSet<QString> hidden_paths{QStringLiteral(".")};
    QSet<QString> unhidden_paths;
    // Other folders of the program's own inside the project (its cache, when the
    // user's cache folder lies there): never shared, never marked, as the backups.
    QSet<QString> program_folders;

    // Keeps `folder` (absolute) out of what is shared when it lies inside `root`.
    void keep_out(const QString& root, const QString& folder);

    // Whether the entry at `relative` ("/"-separated, "." for the root) is shared.
    // A folder that holds a shared entry answers shared even when it is hidden.
    bool is_path_visible(const QString& relative) const;

    // Whether `relative` is the backup folder or lies inside it: never shared, and
    // never marked.
    static bool is_program_store(const QString& relative);
    // The same, for the program's other folders too.
    bool is_kept_out(const QString& relative) const;

    // Gives `relative` and everything below it the opposite of what it shows now.
    void toggle(const QString& relative);

    // Shares `relative` and everything below it, leaving an entry that is shared by
    // a mark of its own or of a folder above it as it is.
    void share(const QString& relative);

    // Whether a shared entry can lie at or below the folder `relative`; when not, a
    // walk of the project may skip the folder.
    bool may_hold_shared_entry(const QString& relative) const;

    // `absolute` relative to `root` with "/" separators, "." for the root itself;
    // nothing when it does not lie under the root.
    static std::optional<QString> relative_path(const QString& root, const QString& absolute);

private:
    bool _holds_shared_entry(const QString& relative) const;
};
