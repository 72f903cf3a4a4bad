/*
 * Resolves a path given relative to a project folder into two absolute places: the entry it names,
 * and where that entry leads when it is a symbolic link. The constructor refuses paths that climb
 * out on paper, then walks the components on disk, following links itself, and refuses a result
 * that is not strictly below the root. Paths travel as lists of components, with a Windows drive
 * or share as the first one, so joining and comparing work the same way on each platform.
 */
#include "engine/project_path.h"

#include "engine/sys_io.h"
#include "engine/engine_error.h"
#include "engine/text_file.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>

namespace {

constexpr int MAX_LINKS = 40; // as the kernel's ELOOP limit

const QString DOT = QStringLiteral(".");
const QString DOT_DOT = QStringLiteral("..");

// The first component of an absolute path on Windows: a drive ("C:") or a share
// ("//server/share"); empty for a POSIX path, whose root is "/".
QString windows_root(const QString& path)
{
#ifdef Q_OS_WIN
    if (path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter())
        return path.left(2);
    if (path.startsWith(QStringLiteral("//"))) {
        // For "//server/share/x" the slashes found are at 8 and 14, so the root is the first 14
        // characters, "//server/share". Without a slash after the share, the whole path is the
        // root.
        const qsizetype server_end = path.indexOf(QLatin1Char('/'), 2);
        const qsizetype share_end = server_end < 0 ? -1 : path.indexOf(QLatin1Char('/'), server_end + 1);
        return share_end < 0 ? path : path.left(share_end);
    }
#else
    Q_UNUSED(path)
#endif
    return {};
}

QString join_absolute(const QStringList& parts)
{
    if (!parts.isEmpty() && !windows_root(parts.first()).isEmpty())
        return parts.join(QLatin1Char('/'));
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

QStringList components(const QString& path)
{
    QStringList parts;
    const QString root = windows_root(path);
    if (!root.isEmpty())
        parts.append(root);
    // Empty parts and "." go, but ".." stays: behind a link it means the parent of the link's
    // target, which only the walk can tell. "a//./b/../c" gives a, b, .., c.
    for (const QString& part : path.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part != DOT)
            parts.append(part);
    }
    return parts;
}

bool is_absolute_target(const QString& target)
{
    return target.startsWith(QLatin1Char('/')) || !windows_root(target).isEmpty();
}

QString read_link(const QString& path, const QString& shown)
{
    const QByteArray name = sys::encode(path);
    QByteArray target(32768, Qt::Uninitialized); // Windows' longest path, beyond PATH_MAX
    const ssize_t length = sys::readlink(name.constData(), target.data(), static_cast<std::size_t>(target.size()));
    if (length < 0)
        throw EngineError(text_file::system_error(errno, shown));
    // readlink writes no terminating zero, so the returned length is what marks the end of the
    // target.
    target.truncate(static_cast<qsizetype>(length));
    return sys::decode(target);
}

// Nothing beyond a missing folder, or a file, can be reached: the rest of the path is
// only taken on paper, for the check that it stays inside the project.
QStringList finish_on_paper(QStringList parts, const QStringList& pending)
{
    // A ".." with nothing left to remove is ignored, as at the root of a file system. Parts p, x
    // with ".." and "y" pending give p, y.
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
    // "\\" stays as written, also on Windows, where the path is then refused for it.
    const QString& portable = path;
    const QString joined = components(portable).join(QLatin1Char('/'));
    if (!windows_root(portable).isEmpty())
        return joined;
    if (portable.startsWith(QLatin1Char('/')))
        return QLatin1Char('/') + joined;
    // Both "" and "./" leave no components and become ".", so a relative path never normalizes to
    // an empty string.
    return joined.isEmpty() ? DOT : joined;
}

const QString& ProjectPath::Normalizer::operator()(const std::string& path)
{
    // Only the latest path is remembered, so repeats in a row are converted once. `_any` tells the
    // first call from a remembered empty path. The returned reference is to the member, which the
    // next different path overwrites.
    if (!_any || path != _last) {
        _normalized = normalize(QString::fromStdString(path));
        _last = path;
        _any = true;
    }
    return _normalized;
}

QString ProjectPath::windows_problem(const QString& path)
{
    static const QRegularExpression DEVICE(QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9\\x{B9}\\x{B2}\\x{B3}]|LPT[0-9\\x{B9}\\x{B2}\\x{B3}]|CONIN\\$|CONOUT\\$)$"),
                                           QRegularExpression::CaseInsensitiveOption);
    // Drives and shares are tested before the general tests for ":" and "\", which would match
    // many of them too and give a less exact reason.
    if (path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter())
        return QStringLiteral("it names a drive");
    if (path.startsWith(QStringLiteral("//")) || path.startsWith(QStringLiteral("\\\\")))
        return QStringLiteral("it names a network share or a device");
    if (path.contains(QLatin1Char('\\')))
        return QStringLiteral("it uses \\ as a separator, where instruction paths use /");
    if (path.contains(QLatin1Char(':')))
        return QStringLiteral("it names an alternate data stream (':')");
    for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // These two end with a dot and would otherwise be refused below.
        if (name == DOT || name == DOT_DOT)
            continue;
        for (const QChar c : name) {
            if (c.unicode() < 0x20 || QStringLiteral("<>\"|?*").contains(c))
                return QStringLiteral("the name '%1' holds a character Windows does not allow in names").arg(name);
        }
        if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
            return QStringLiteral("the name '%1' ends with a dot or a space, which Windows drops").arg(name);
        // Only the part before the first dot counts, without outer spaces: "nul.txt" and "con
        // .txt" are refused, "console.txt" is not.
        if (DEVICE.match(name.section(QLatin1Char('.'), 0, 0).trimmed()).hasMatch())
            return QStringLiteral("'%1' is a name Windows keeps for a device").arg(name);
    }
    return {};
}

ProjectPath::ProjectPath(const QString& canonical_root, const QString& path) : _shown(normalize(path))
{
    // A zero character would end the C string given to the system calls early, and a shorter path
    // than the one shown would be looked up.
    if (_shown.contains(QChar(0)))
        throw EngineError(QStringLiteral("Path '%1' holds the character U+0000.").arg(QString(_shown).replace(QChar(0), QStringLiteral("\\u0000"))));
#ifdef Q_OS_WIN
    if (const QString problem = windows_problem(path); !problem.isEmpty())
        throw EngineError(QStringLiteral("Path '%1' cannot be used on Windows: %2.").arg(path, problem));
#endif
    if (QDir::isAbsolutePath(_shown))
        throw outside_error(_shown);
    const QStringList relative = components(_shown);
    int depth = 0;
    for (const QString& part : relative) {
        // The depth may not drop below 0 at any step, not just at the end: "a/../b" passes with 1,
        // 0, 1, while "../p/x" is refused at once, even if the project folder is called p.
        depth += part == DOT_DOT ? -1 : 1;
        if (depth < 0)
            throw outside_error(_shown);
    }

    // The walk starts behind these components without looking them up, while absolute link targets
    // are resolved from the top. The two can be compared only because the root is canonical, with
    // no links in it.
    const QStringList root = components(canonical_root);
    const Walk entry = walk(root, relative, false, _shown);
    // "a/.." gets through the depth count with 0 and ends here. It is tested first because
    // lies_below also rejects the root, with a message that would not fit.
    if (entry.parts == root)
        throw EngineError(QStringLiteral("Path '%1' is the project folder itself.").arg(_shown));
    if (!lies_below(entry.parts, root))
        throw outside_error(_shown);
    _entry = join_absolute(entry.parts);
    _entry_exists = entry.exists;
    _unreachable_error = entry.error;

    // The first walk left a final link unfollowed; only then is a second walk needed, and its
    // result must lie inside as well.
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
    // Whole components are compared, so "/p/ab" is not below "/p/a", as a test of the text's start
    // would have it.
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
            // Links before this point are already replaced by their targets, so this removes the
            // real parent's child, as the kernel would.
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
        const QByteArray name = sys::encode(join_absolute(parts));
        sys::Stat info {};
        if (sys::lstat(name.constData(), &info) != 0) {
            // A last component that cannot be looked up counts as not existing, without an error;
            // a failure on the way there keeps its errno.
            const int error = last ? 0 : errno;
            return {finish_on_paper(parts, pending), false, false, error};
        }
        if (S_ISLNK(info.st_mode) && (!last || follow_last)) {
            // Counted over the whole walk, so links that point at each other end with ELOOP at the
            // 41st.
            if (++links > MAX_LINKS)
                throw EngineError(text_file::system_error(ELOOP, shown));
            const QString target = read_link(join_absolute(parts), shown);
            // A relative target starts from the link's folder, so the link's own name goes. With
            // "/p/a/l" pointing to "../b" and "c" pending, the walk goes on from "/p/a" with "..",
            // "b", "c" and reaches "/p/b/c".
            parts.removeLast();
            if (is_absolute_target(target))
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
