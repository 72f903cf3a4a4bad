#pragma once

#include <QSet>
#include <QString>

#include <optional>

// Which entries of the project are shared with the AI. A mark on a folder holds for
// everything below it unless a nearer mark says otherwise; at the start the root is
// marked hidden, so nothing is shared.
class PathVisibility
{
public:
    QSet<QString> hidden_paths{QStringLiteral(".")};
    QSet<QString> unhidden_paths;

    // Whether the entry at `relative` ("/"-separated, "." for the root) is shared.
    // A folder that holds a shared entry answers shared even when it is hidden.
    bool is_path_visible(const QString& relative) const;

    // Gives `relative` and everything below it the opposite of what it shows now.
    void toggle(const QString& relative);

    // `absolute` relative to `root` with "/" separators, "." for the root itself;
    // nothing when it does not lie under the root.
    static std::optional<QString> relative_path(const QString& root, const QString& absolute);

private:
    bool _holds_shared_entry(const QString& relative) const;
};
