/*
 * Decides what is shared from two sets of marked paths. A question about a path walks from it up
 * to the root and stops at the first mark, so the nearest one wins, and a path inside a kept-out
 * folder is refused before any mark is read. Changes go through toggle, which replaces all marks
 * at and below a path by a single one; share is built on it.
 */
#include "sharing/path_visibility.h"

#include <QFileInfo>

#include <algorithm>

#include "engine/backup_file.h"

#include <QDir>

namespace {

const QString ROOT = QStringLiteral(".");

bool lies_inside(const QString& path, const QString& folder)
{
    // The character after the prefix must be a slash, so "src/a" lies inside "src" but "src2/a"
    // does not.
    return path == folder || (path.startsWith(folder) && path.size() > folder.size() && path.at(folder.size()) == QLatin1Char('/'));
}

QString parent_of(const QString& relative)
{
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    // The parent of "a/b" is "a", that of "a" is ".", and "." is its own parent, so loops that
    // climb with this must stop at the root themselves.
    return slash < 0 ? ROOT : relative.left(slash);
}

} // namespace

bool PathVisibility::_holds_shared_entry(const QString& relative) const
{
    // The root is written "." and is no prefix of the other paths, so it needs its own case.
    if (relative == ROOT)
        return !unhidden_paths.isEmpty();
    for (const QString& shared : unhidden_paths) {
        if (lies_inside(shared, relative))
            return true;
    }
    return false;
}

bool PathVisibility::is_program_store(const QString& relative)
{
    return lies_inside(relative, BackupFile::BACKUP_DIR);
}

bool PathVisibility::is_kept_out(const QString& relative) const
{
    if (is_program_store(relative))
        return true;
    return std::any_of(program_folders.begin(), program_folders.end(),
                       [&relative](const QString& folder) { return lies_inside(relative, folder); });
}

void PathVisibility::keep_out(const QString& root, const QString& folder)
{
    const QString canonical_root = QFileInfo(root).canonicalFilePath();
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    // The folder is tried as given and with links resolved, since either form may be the one that
    // lies under the root. A path that does not exist has an empty canonical form, and that pair
    // is skipped.
    for (const auto& [base, path] : {std::pair{root, folder}, std::pair{canonical_root, canonical}}) {
        if (base.isEmpty() || path.isEmpty())
            continue;
        const std::optional<QString> relative = relative_path(base, QDir::cleanPath(QDir(base).absoluteFilePath(path)));
        if (relative && *relative != ROOT)
            program_folders.insert(*relative);
    }
}

bool PathVisibility::is_path_visible(const QString& relative) const
{
    if (is_kept_out(relative))
        return false;
    // With "." hidden and "src" shared, "src/a.cpp" meets the mark on "src" first and is shared,
    // while "docs/b" climbs to "." and is hidden.
    for (QString element = relative;; element = parent_of(element)) {
        if (hidden_paths.contains(element))
            return _holds_shared_entry(relative);
        if (unhidden_paths.contains(element))
            return true;
        if (element == ROOT)
            return false;
    }
}

void PathVisibility::toggle(const QString& relative)
{
    if (is_kept_out(relative))
        return;
    // The answer is taken before the marks are removed, because it depends on them.
    const bool visible = is_path_visible(relative);
    const auto below = [&relative](const QString& member) {
        return member == relative || (relative == ROOT ? true : lies_inside(member, relative));
    };
    hidden_paths.removeIf(below);
    unhidden_paths.removeIf(below);
    (visible ? hidden_paths : unhidden_paths).insert(relative);
}

void PathVisibility::share(const QString& relative)
{
    for (QString element = relative;; element = parent_of(element)) {
        if (hidden_paths.contains(element))
            break;
        // The nearest mark already shares the path, so no mark is added and hidden entries below
        // it stay hidden.
        if (unhidden_paths.contains(element))
            return;
        if (element == ROOT)
            break;
    }
    // A folder that only holds shared entries answers shared; the first toggle
    // unshares all of it, the second shares all of it.
    if (is_path_visible(relative))
        toggle(relative);
    toggle(relative);
}

// A file below the folder is shared when the nearest mark above it is a share mark.
// That mark lies either inside the folder, or at or above it, where it decides the
// folder's own answer too.
bool PathVisibility::may_hold_shared_entry(const QString& relative) const
{
    if (is_kept_out(relative))
        return false;
    return is_path_visible(relative) || _holds_shared_entry(relative);
}

std::optional<QString> PathVisibility::relative_path(const QString& root, const QString& absolute)
{
    if (root.isEmpty())
        return std::nullopt;
    const QString relative = QDir(root).relativeFilePath(absolute);
    // The slash in the test matters: a name such as "..notes" lies under the root and is accepted.
    // On Windows, a path on another drive stays absolute and is rejected here.
    if (relative == QLatin1String("..") || relative.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(relative))
        return std::nullopt;
    return relative.isEmpty() ? ROOT : QDir::fromNativeSeparators(relative);
}
