#include "engine/project_path.h"

#include "engine/engine_error.h"
#include "engine/text_file.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int MAX_LINKS = 40; // as the kernel's ELOOP limit

const QString DOT = QStringLiteral(".");
const QString DOT_DOT = QStringLiteral("..");

QString join_absolute(const QStringList& parts)
{
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

QStringList components(const QString& path)
{
    QStringList parts;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part != DOT)
            parts.append(part);
    }
    return parts;
}

QString read_link(const QString& path, const QString& shown)
{
    const QByteArray name = QFile::encodeName(path);
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(name.constData(), target.data(), static_cast<std::size_t>(target.size()));
    if (length < 0)
        throw EngineError(text_file::system_error(errno, shown));
    target.truncate(static_cast<qsizetype>(length));
    return QFile::decodeName(target);
}

// Nothing beyond a missing folder, or a file, can be reached: the rest of the path is
// only taken on paper, for the check that it stays inside the project.
QStringList finish_on_paper(QStringList parts, const QStringList& pending)
{
    for (const QString& part : pending) {
        if (part != DOT_DOT)
            parts.append(part);
        else if (!parts.isEmpty())
            parts.removeLast();
    }
    return parts;
}

EngineError outside_error(const QString& shown)
{
    return EngineError(QStringLiteral("Path '%1' leads outside the project folder.").arg(shown));
}

} // namespace

QString ProjectPath::normalize(const QString& path)
{
    const QString portable = QDir::fromNativeSeparators(path);
    const QString joined = components(portable).join(QLatin1Char('/'));
    if (portable.startsWith(QLatin1Char('/')))
        return QLatin1Char('/') + joined;
    return joined.isEmpty() ? DOT : joined;
}

ProjectPath::ProjectPath(const QString& canonical_root, const QString& path) : _shown(normalize(path))
{
    if (_shown.contains(QChar(0)))
        throw EngineError(QStringLiteral("Path '%1' holds the character U+0000.").arg(QString(_shown).replace(QChar(0), QStringLiteral("\\u0000"))));
    if (QDir::isAbsolutePath(_shown))
        throw outside_error(_shown);
    const QStringList relative = components(_shown);
    int depth = 0;
    for (const QString& part : relative) {
        depth += part == DOT_DOT ? -1 : 1;
        if (depth < 0)
            throw outside_error(_shown);
    }

    const QStringList root = components(canonical_root);
    const Walk entry = walk(root, relative, false, _shown);
    if (entry.parts == root)
        throw EngineError(QStringLiteral("Path '%1' is the project folder itself.").arg(_shown));
    if (!lies_below(entry.parts, root))
        throw outside_error(_shown);
    _entry = join_absolute(entry.parts);
    _entry_exists = entry.exists;
    _unreachable_error = entry.error;

    const Walk target = entry.is_link ? walk(root, relative, true, _shown) : entry;
    if (!lies_below(target.parts, root))
        throw outside_error(_shown);
    _target = join_absolute(target.parts);
    _target_exists = target.exists;
}

bool ProjectPath::lies_below(const QStringList& parts, const QStringList& root)
{
    if (parts.size() <= root.size())
        return false;
    for (qsizetype i = 0; i < root.size(); ++i) {
        if (parts[i] != root[i])
            return false;
    }
    return true;
}

// Walks `pending` from `parts` as the kernel resolves a path. Stops at the first
// folder on the way that is missing or not a folder: nothing beyond it can be reached.
ProjectPath::Walk ProjectPath::walk(QStringList parts, QStringList pending, bool follow_last, const QString& shown)
{
    int links = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        const bool last = pending.isEmpty();
        if (part == DOT_DOT) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
        const QByteArray name = QFile::encodeName(join_absolute(parts));
        struct stat info {};
        if (::lstat(name.constData(), &info) != 0) {
            const int error = last ? 0 : errno;
            return {finish_on_paper(parts, pending), false, false, error};
        }
        if (S_ISLNK(info.st_mode) && (!last || follow_last)) {
            if (++links > MAX_LINKS)
                throw EngineError(text_file::system_error(ELOOP, shown));
            const QString target = read_link(join_absolute(parts), shown);
            parts.removeLast();
            if (target.startsWith(QLatin1Char('/')))
                parts.clear();
            pending = components(target) + pending;
            continue;
        }
        if (last)
            return {parts, true, S_ISLNK(info.st_mode), 0};
        if (!S_ISDIR(info.st_mode))
            return {finish_on_paper(parts, pending), false, false, ENOTDIR};
    }
    // The path ended in "..": it names a folder that was walked through, so it exists.
    return {parts, true, false, 0};
}
