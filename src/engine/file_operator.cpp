#include "engine/file_operator.h"

#include "engine/sys_io.h"
#include "engine/engine_error.h"
#include "engine/text_file.h"

#include <QFile>
#include <QFileInfo>
#include <QStringBuilder>

#include <cerrno>

namespace {

// `text` with each of its line breaks (CR LF, CR, LF) written as `ending`.
std::string with_breaks_as(std::string_view text, std::string_view ending)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        if (text[i] == '\r' || text[i] == '\n')
            result.append(ending);
        else
            result.push_back(text[i]);
    }
    return result;
}

const std::string& member_text(const Action& action, const Action::Text& member, const char* name)
{
    if (!action.is_object)
        throw EngineError(QStringLiteral("Invalid action: it is not a JSON object."));
    if (member.state == Action::State::Missing)
        throw EngineError(QStringLiteral("Invalid action: it has no '%1'.").arg(QLatin1String(name)));
    if (member.state == Action::State::Invalid)
        throw EngineError(QStringLiteral("Invalid action: its '%1' is not a text.").arg(QLatin1String(name)));
    return member.value;
}

// The words of operations and modes, made once: a run has them in every action.
QString word(const std::string& text)
{
    static const QString WORDS[] = {QStringLiteral("create"), QStringLiteral("delete"), QStringLiteral("line"),
                                    QStringLiteral("file"), QStringLiteral("folder")};
    for (const QString& known : WORDS) {
        if (known == QLatin1String(text.data(), qsizetype(text.size())))
            return known;
    }
    return QString::fromStdString(text);
}

// A list of one action, moved in (a braced list would copy it).
ActionList one_action(Action&& action)
{
    ActionList list;
    list.push_back(std::move(action));
    return list;
}

QByteArray native(const QString& path)
{
    return sys::encode(path);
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

FileOperator::FileOperator(const Action& action_, const QString& project_root, LineFileCache* cache,
                           RunJournal* journal)
    : action(action_), op(word(member_text(action, action.operation, "operation"))),
      mode(word(member_text(action, action.mode, "mode"))), _root(project_root), _cache(cache), _journal(journal),
      _own_cache(journal)
{
    path = _lines_cache().normalized_path(member_text(action, action.path, "path"));
}

FileOperator::Result FileOperator::run()
{
    const auto found = OPERATIONS.find({action.operation.value, action.mode.value});
    if (found == OPERATIONS.end()) {
        throw EngineError(QStringLiteral("Unknown operation '%1' for mode '%2' on '%3'.").arg(op, mode, path));
    }
    // Anything but a line edit may touch the file the run holds in memory: write it first.
    if (_cache && mode != QLatin1String("line"))
        _cache->flush();
    const QString canonical_root = _lines_cache().canonical_root(_root);
    if (canonical_root.isEmpty())
        throw EngineError(text_file::system_error(ENOENT, _root));
    if (mode == QLatin1String("line"))
        _project_path.emplace(_lines_cache().line_path(canonical_root, path));
    else
        _project_path.emplace(canonical_root, path);
    if (_journal) {
        _journal->clean_beside_once(_project_path->entry());
        if (mode == QLatin1String("folder") && QFileInfo(_project_path->entry()).isDir())
            _journal->clean_folder_once(_project_path->entry()); // a folder to delete holds no leftovers
    }
    return (this->*(found->second))();
}

Action FileOperator::_reverse(const char* operation) const
{
    return Action::entry_action(operation, mode.toStdString(), path.toStdString());
}

void FileOperator::_announce(const char* check, const ActionList& undo)
{
    if (_journal)
        _journal->record({check, path.toStdString(), {}, {}, {}, undo, {}, {}});
}

Action FileOperator::_line_reverse(const char* operation, qint64 line) const
{
    return Action::line_action(operation, path.toStdString(), line);
}

qint64 FileOperator::_line_number() const
{
    if (action.line.too_large)
        throw EngineError(QStringLiteral("Invalid action: the line number for '%1' is too large.").arg(path));
    if (!action.line.present())
        throw EngineError(QStringLiteral("Invalid action: the line action on '%1' has no whole 'line' number.").arg(path));
    return action.line.value;
}

std::optional<std::string> FileOperator::_text_member(const Action::Text& member, const char* name) const
{
    if (member.state == Action::State::Missing)
        return std::nullopt;
    if (member.state == Action::State::Invalid) {
        throw EngineError(
            QStringLiteral("Invalid action: the '%1' for '%2' is not a text.").arg(QLatin1String(name), path));
    }
    return member.value;
}

FileOperator::Result FileOperator::_create_folder()
{
    const ProjectPath& place = _location();
    if (place.entry_exists())
        throw EngineError(QStringLiteral("Cannot create folder '%1': It already exists.").arg(path));
    if (place.unreachable_error())
        throw EngineError(text_file::system_error(place.unreachable_error(), path));
    const ActionList undo = one_action(_reverse("delete"));
    _announce("exists", undo);
    if (sys::mkdir(native(place.entry()).constData(), 0777) != 0)
        throw EngineError(text_file::system_error(errno, path));
    return {QStringLiteral("Created folder: %1").arg(path), undo};
}

FileOperator::Result FileOperator::_delete_folder()
{
    const ProjectPath& place = _location();
    if (!place.entry_exists())
        throw EngineError(QStringLiteral("Cannot delete folder '%1': It does not exist.").arg(path));
    const ActionList undo = one_action(_reverse("create"));
    _announce("missing", undo);
    if (sys::rmdir(native(place.entry()).constData()) != 0)
        throw EngineError(QStringLiteral("Cannot delete folder '%1': It is not empty.").arg(path));
    return {QStringLiteral("Deleted folder: %1").arg(path), undo};
}

FileOperator::Result FileOperator::_create_file()
{
    const ProjectPath& place = _location();
    if (place.entry_exists())
        throw EngineError(QStringLiteral("Cannot create file '%1': It already exists.").arg(path));
    if (place.unreachable_error())
        throw EngineError(text_file::system_error(place.unreachable_error(), path));
    const ActionList undo = one_action(_reverse("delete"));
    if (const auto content = _text_member(action.content, "content")) {
        text_file::write_atomic(place.entry(), *content, path, [&](const QString&) { _announce("exists", undo); });
    } else {
        _announce("exists", undo);
        const int fd = sys::open(native(place.entry()).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            throw EngineError(text_file::system_error(errno, path));
        sys::close(fd);
    }
    return {QStringLiteral("Created file: %1").arg(path), undo};
}

FileOperator::Result FileOperator::_delete_file()
{
    const ProjectPath& place = _location();
    if (!place.entry_exists())
        throw EngineError(QStringLiteral("Cannot delete file '%1': It does not exist.").arg(path));
    ActionList undo = one_action(_reverse("create").with_content(text_file::read(place.target(), path)));
    _announce("missing", undo);
    if (sys::unlink(native(place.entry()).constData()) != 0)
        throw EngineError(text_file::system_error(errno, path));
    return {QStringLiteral("Deleted file: %1").arg(path), std::move(undo)};
}

// The new line takes the file's own line ending, and so do line breaks inside its
// text. A reverse action carries the exact ending of the line it restores when that
// is not the file's own (a VT, an LF among CR LF lines, none at the end of the file).
// The reverse actions remove every line the insertion added, filler lines included,
// and give back a last line that had to be terminated its old bytes, so that undoing
// the run restores the file byte for byte.
FileOperator::Result FileOperator::_create_line()
{
    const qint64 number = _line_number();
    if (!_location().target_exists())
        throw EngineError(QStringLiteral("Cannot add line to '%1': File not found.").arg(path));
    if (number < 1) {
        throw EngineError(QStringLiteral("Cannot add line %1 to '%2': Line numbers start at 1.")
                              .arg(QString::number(number), path));
    }
    const std::string content = _text_member(action.content, "content").value_or(std::string());
    const std::optional<std::string> exact_ending = _text_member(action.ending, "ending");
    LineBuffer& lines = _read_lines();
    const auto count = static_cast<qint64>(lines.size());
    const std::string ending(lines.ending());
    const qint64 fillers = std::max<qint64>(0, number - count - 1);
    if (!_lines_cache().take_filler_lines(fillers)) {
        throw EngineError(QStringLiteral("Cannot add line %1 to '%2': the run would add more than %3 empty lines to "
                                         "reach it.")
                              .arg(QString::number(number), path, QString::number(LineFileCache::MAX_FILLER_LINES)));
    }
    const bool at_end = number > count;
    std::string bytes = exact_ending ? content + *exact_ending : with_breaks_as(content, ending) + ending;
    if (!at_end && LineBuffer::terminator_length(bytes) == 0)
        bytes += ending; // only the last line of a file may lack a terminator

    ActionList reverse;
    std::optional<std::string> unterminated_last; // a last line that needs a terminator first
    if (at_end && count > 0 && lines.terminator(std::size_t(count - 1)).empty()) {
        unterminated_last = lines.take(std::size_t(count - 1));
        lines.insert(std::size_t(count - 1), *unterminated_last + ending);
    }
    // Filler lines and the new text go in as one block. A lone CR before an LF reads
    // back as one CR LF, which would run two lines together: the block's edges take
    // a CR LF where that would happen.
    std::string block;
    block.reserve(std::size_t(fillers) * ending.size() + bytes.size() + 2);
    for (qint64 i = 0; i < fillers; ++i)
        block += ending;
    block += bytes;
    const std::size_t at = at_end ? std::size_t(count) : std::size_t(number - 1);
    if (at > 0 && lines.terminator(at - 1) == "\r" && block.starts_with('\n'))
        block.insert(0, 1, '\r');
    if (at < lines.size() && lines.line(at).starts_with('\n') && block.ends_with('\r'))
        block += '\n';
    const std::size_t added = block.empty() ? 0 : lines.insert(at, block) - std::size_t(fillers);

    // The block's lines go again one by one, in the order that never brings a lone CR
    // next to an LF on the way: from the last when nothing that starts with an LF
    // follows the block, from the first otherwise (the line before the block then
    // cannot end in a lone CR, or the two would have been one line when read).
    const auto first = qint64(at) + 1;
    const auto last = first + fillers + qint64(added) - 1;
    const bool from_first = at + std::size_t(last - first + 1) < lines.size() &&
                            lines.line(std::size_t(last)).starts_with('\n');
    for (qint64 line = last; line >= first; --line)
        reverse.push_back(_line_reverse("delete", from_first ? first : line));
    if (unterminated_last) {
        reverse.push_back(_line_reverse("delete", count));
        reverse.push_back(_line_reverse("create", count).with_content(std::move(*unterminated_last)).with_ending({}));
    }
    _write_lines(reverse);
    return {QStringLiteral("Added line: ") % QString::number(number) % QLatin1String(" to ") % path, std::move(reverse)};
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
    const auto index = static_cast<std::size_t>(number - 1);
    if (index > 0 && index + 1 < lines.size() && lines.terminator(index - 1) == "\r" && lines.line(index + 1).starts_with('\n')) {
        // A lone CR would meet an LF and read back as one line ending.
        throw EngineError(QStringLiteral("Cannot delete line %1 from '%2': the lines around it would run together.")
                              .arg(QString::number(number), path));
    }
    std::string removed = lines.take(static_cast<std::size_t>(number - 1));
    const std::size_t terminator = LineBuffer::terminator_length(removed);
    const std::string ending = removed.substr(removed.size() - terminator);
    removed.resize(removed.size() - terminator);
    Action reverse = _line_reverse("create", number);
    reverse.with_content(std::move(removed));
    // Inserting it back gives it the file's own ending, as the file stands after this
    // removal; any other ending travels with it.
    if (ending != lines.ending())
        reverse.with_ending(ending);
    ActionList undo = one_action(std::move(reverse));
    _write_lines(undo); // `lines` may be gone after this
    return {QStringLiteral("Removed line: ") % QString::number(number) % QLatin1String(" from ") % path, std::move(undo)};
}

LineBuffer& FileOperator::_read_lines()
{
    return _lines_cache().lines(_location().target(), path);
}

void FileOperator::_write_lines(const ActionList& undo)
{
    _lines_cache().changed(undo);
    if (!_cache)
        _own_cache.flush();
}
