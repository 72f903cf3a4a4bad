#include "engine/file_operator.h"

#include "engine/engine_error.h"
#include "engine/text_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Inserting far past the end of a file would otherwise write one filler line per
// missing line; past this many, the line number is taken for a mistake.
constexpr qint64 MAX_FILLER_LINES = 1000000;

QString member_text(const Action& action, const char* name)
{
    if (!action.is_object())
        throw EngineError(QStringLiteral("Invalid action: it is not a JSON object."));
    const auto found = action.find(name);
    if (found == action.end())
        throw EngineError(QStringLiteral("Invalid action: it has no '%1'.").arg(QLatin1String(name)));
    if (!found->is_string())
        throw EngineError(QStringLiteral("Invalid action: its '%1' is not a text.").arg(QLatin1String(name)));
    return QString::fromStdString(found->get<std::string>());
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

const std::map<std::pair<std::string, std::string>, FileOperator::Operation> FileOperator::OPERATIONS = {
    {{"create", "folder"}, &FileOperator::_create_folder},
    {{"delete", "folder"}, &FileOperator::_delete_folder},
    {{"create", "file"}, &FileOperator::_create_file},
    {{"delete", "file"}, &FileOperator::_delete_file},
    {{"create", "line"}, &FileOperator::_create_line},
    {{"delete", "line"}, &FileOperator::_delete_line},
};

FileOperator::FileOperator(Action action_, const QString& project_root, LineFileCache* cache)
    : action(std::move(action_)), op(member_text(action, "operation")), mode(member_text(action, "mode")),
      path(ProjectPath::normalize(member_text(action, "path"))), _root(project_root), _cache(cache)
{
}

FileOperator::Result FileOperator::run()
{
    const auto found = OPERATIONS.find({op.toStdString(), mode.toStdString()});
    if (found == OPERATIONS.end()) {
        throw EngineError(QStringLiteral("Unknown operation '%1' for mode '%2' on '%3'.").arg(op, mode, path));
    }
    // Anything but a line edit may touch the file the run holds in memory: write it first.
    if (_cache && mode != QLatin1String("line"))
        _cache->flush();
    const QString canonical_root = QFileInfo(_root).canonicalFilePath();
    if (canonical_root.isEmpty())
        throw EngineError(text_file::system_error(ENOENT, _root));
    _project_path.emplace(canonical_root, path);
    return (this->*(found->second))();
}

Action FileOperator::_reverse(const char* operation) const
{
    Action reverse;
    reverse["operation"] = operation;
    reverse["mode"] = mode.toStdString();
    reverse["path"] = path.toStdString();
    return reverse;
}

qint64 FileOperator::_line_number() const
{
    const auto found = action.find("line");
    if (found == action.end() || !found->is_number_integer())
        throw EngineError(QStringLiteral("Invalid action: the line action on '%1' has no whole 'line' number.").arg(path));
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        throw EngineError(QStringLiteral("Invalid action: the line number for '%1' is too large.").arg(path));
    return found->get<qint64>();
}

std::optional<std::string> FileOperator::_content_text() const
{
    const auto found = action.find("content");
    if (found == action.end())
        return std::nullopt;
    if (!found->is_string())
        throw EngineError(QStringLiteral("Invalid action: the 'content' for '%1' is not a text.").arg(path));
    return found->get<std::string>();
}

FileOperator::Result FileOperator::_create_folder()
{
    const ProjectPath& place = _location();
    if (place.entry_exists())
        throw EngineError(QStringLiteral("Cannot create folder '%1': It already exists.").arg(path));
    if (place.unreachable_error())
        throw EngineError(text_file::system_error(place.unreachable_error(), path));
    if (::mkdir(native(place.entry()).constData(), 0777) != 0)
        throw EngineError(text_file::system_error(errno, path));
    return {QStringLiteral("Created folder: %1").arg(path), _reverse("delete")};
}

FileOperator::Result FileOperator::_delete_folder()
{
    const ProjectPath& place = _location();
    if (!place.entry_exists())
        throw EngineError(QStringLiteral("Cannot delete folder '%1': It does not exist.").arg(path));
    if (::rmdir(native(place.entry()).constData()) != 0)
        throw EngineError(QStringLiteral("Cannot delete folder '%1': It is not empty.").arg(path));
    return {QStringLiteral("Deleted folder: %1").arg(path), _reverse("create")};
}

FileOperator::Result FileOperator::_create_file()
{
    const ProjectPath& place = _location();
    if (place.entry_exists())
        throw EngineError(QStringLiteral("Cannot create file '%1': It already exists.").arg(path));
    if (place.unreachable_error())
        throw EngineError(text_file::system_error(place.unreachable_error(), path));
    if (const auto content = _content_text()) {
        text_file::write_atomic(place.entry(), *content, path);
    } else {
        const int fd = ::open(native(place.entry()).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            throw EngineError(text_file::system_error(errno, path));
        ::close(fd);
    }
    return {QStringLiteral("Created file: %1").arg(path), _reverse("delete")};
}

FileOperator::Result FileOperator::_delete_file()
{
    const ProjectPath& place = _location();
    if (!place.entry_exists())
        throw EngineError(QStringLiteral("Cannot delete file '%1': It does not exist.").arg(path));
    std::string text = text_file::read(place.target(), path);
    if (::unlink(native(place.entry()).constData()) != 0)
        throw EngineError(text_file::system_error(errno, path));
    Action reverse = _reverse("create");
    reverse["content"] = std::move(text);
    return {QStringLiteral("Deleted file: %1").arg(path), reverse};
}

FileOperator::Result FileOperator::_create_line()
{
    const qint64 number = _line_number();
    if (!_location().target_exists())
        throw EngineError(QStringLiteral("Cannot add line to '%1': File not found.").arg(path));
    if (number < 1) {
        throw EngineError(QStringLiteral("Cannot add line %1 to '%2': Line numbers start at 1.")
                              .arg(QString::number(number), path));
    }
    const std::optional<std::string> content = _content_text();
    LineBuffer& lines = _read_lines();
    const auto count = static_cast<qint64>(lines.size());
    if (number - count - 1 > MAX_FILLER_LINES) {
        throw EngineError(QStringLiteral("Cannot add line %1 to '%2': It lies more than %3 lines past the end of the file.")
                              .arg(QString::number(number), path, QString::number(MAX_FILLER_LINES)));
    }
    // The new text must stand alone as line N, also after a last line without terminator.
    if (number > count && count > 0 && !text_file::ends_with_terminator(lines.back()))
        lines.back().push_back('\n');
    if (number > count + 1)
        lines.insert(lines.size(), static_cast<std::size_t>(number - count - 1), std::string(1, '\n'));
    // Split the new text as reading it back from disk would, so that the next action
    // in memory sees the same lines as one that re-reads the file.
    lines.insert(static_cast<std::size_t>(number - 1),
                 text_file::split_lines(text_file::normalize_line_ends(content.value_or(std::string()) + '\n')));
    _write_lines(lines);

    Action reverse = _reverse("delete");
    reverse["line"] = number;
    return {QStringLiteral("Added line: %1 to %2").arg(QString::number(number), path), reverse};
}

FileOperator::Result FileOperator::_delete_line()
{
    const qint64 number = _line_number();
    if (!_location().target_exists())
        throw EngineError(QStringLiteral("Cannot delete line from '%1': File not found.").arg(path));
    LineBuffer& lines = _read_lines();
    if (number < 1 || number > static_cast<qint64>(lines.size())) {
        throw EngineError(QStringLiteral("Cannot delete line %1 from '%2': Line number is out of range.")
                              .arg(QString::number(number), path));
    }
    std::string removed = lines.take(static_cast<std::size_t>(number - 1));
    _write_lines(lines);
    if (removed.ends_with('\n'))
        removed.pop_back();

    Action reverse = _reverse("create");
    reverse["line"] = number;
    reverse["content"] = std::move(removed);
    return {QStringLiteral("Removed line: %1").arg(QString::number(number)), reverse};
}

LineBuffer& FileOperator::_read_lines()
{
    LineFileCache& cache = _cache ? *_cache : _own_cache;
    return cache.lines(_location().target(), path);
}

void FileOperator::_write_lines(LineBuffer& lines)
{
    LineFileCache& cache = _cache ? *_cache : _own_cache;
    LineBuffer& held = cache.lines(_location().target(), path);
    if (&held != &lines)
        held = lines;
    cache.changed();
    if (!_cache)
        cache.flush();
}
