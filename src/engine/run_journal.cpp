/*
 * Keeps an append-only file of JSON lines that say how to undo changes, and parses such a file
 * back into records. Constructing the object touches no disk: the first record() creates the file,
 * and _fd then stays open, which is also what marks the journal as started. The destructor closes
 * the descriptor without deleting the file, so whatever remove() was not called for is still there
 * for read(). record() and read() agree on member names and on the newline that ends a record, so
 * they have to change together.
 */
#include "engine/run_journal.h"

#include "engine/sys_io.h"
#include "engine/engine_error.h"
#include "engine/json_text.h"
#include "engine/text_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <functional>

RunJournal::RunJournal(QString project_root, QString file, QString shown_file)
    : _project_root(std::move(project_root)), _file(std::move(file)), _shown_file(std::move(shown_file))
{
}

RunJournal::~RunJournal()
{
    if (_fd >= 0)
        sys::close(_fd);
}

void RunJournal::record(const Record& record)
{
    // One line of JSON, written member by member: the undo list can hold thousands of
    // actions.
    std::string text = "{";
    const auto member = [&text](std::string_view name, const std::string& value) {
        // More than the opening brace is there already, so a comma has to separate this member
        // from the last.
        if (text.size() > 1)
            text += ',';
        append_json_string(text, name, true);
        text += ':';
        append_json_string(text, value, true);
    };
    member("check", record.check);
    member("path", record.path);
    // Empty values are left out; read() turns an absent member back into an empty string, so
    // nothing is lost.
    if (!record.old_hash.empty())
        member("old", record.old_hash);
    if (!record.new_hash.empty())
        member("new", record.new_hash);
    if (!record.copy.empty())
        member("copy", record.copy);
    if (record.check == "run") {
        text += ",\"paths\":[";
        for (std::size_t i = 0; i < record.paths.size(); ++i) {
            if (i > 0)
                text += ',';
            append_json_string(text, record.paths[i], true);
        }
        text += ']';
    }
    text += ",\"undo\":[";
    for (std::size_t i = 0; i < record.undo.size(); ++i) {
        if (i > 0)
            text += ',';
        record.undo[i].dump_to(text, -1, 0, true);
    }
    // No comma is put between the two sources, so a record fills either undo or undo_json, not
    // both.
    text += record.undo_json;
    // The newline is what makes the record complete for read(), so it belongs to the same write as
    // the rest.
    text += "]}\n";

    const auto fail = [this](int error) {
        throw EngineError(QStringLiteral("Cannot keep the record that undoes this change (%1); nothing was changed.")
                              .arg(text_file::system_error(error, _shown_file)));
    };
    if (_fd < 0) {
        // The backup folder's one level, as for the backup file.
        if (sys::mkdir(sys::encode(QFileInfo(_file).absolutePath()).constData(), 0777) == 0)
            _made_folder = true;
        else if (errno != EEXIST)
            fail(errno);
        // O_EXCL makes an existing file an error (EEXIST), so the records of two runs never mix in
        // one journal.
        _fd = sys::open(sys::encode(_file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
        if (_fd < 0)
            fail(errno);
    }
    // A record cut short by a full disk is not a record: take it back, so that the
    // journal stays readable, and refuse the change.
    const off_t start = sys::lseek(_fd, 0, SEEK_END);
    if (!text_file::write_all(_fd, text)) {
        // Saved first, because ftruncate may overwrite errno and the message must name the failure
        // of the write.
        const int error = errno;
        if (start >= 0 && sys::ftruncate(_fd, start) != 0) {
            // The reader skips a cut-short last line anyway.
        }
        fail(error);
    }
}

void RunJournal::remove()
{
    // Without a successful record() there is no file to delete. Resetting _fd below makes a second
    // call do nothing and written() return false.
    if (_fd < 0)
        return;
    sys::close(_fd);
    _fd = -1;
    sys::unlink(sys::encode(_file).constData());
    // A folder made for the journal and left empty (no backup file) was not needed.
    if (_made_folder)
        sys::rmdir(sys::encode(QFileInfo(_file).absolutePath()).constData());
}

void RunJournal::clean_beside_once(const QString& entry)
{
    if (entry == _last_entry)
        return;
    _last_entry = entry;
    clean_folder_once(QFileInfo(entry).absolutePath());
}

void RunJournal::clean_folder_once(const QString& folder)
{
    // The folder is noted by its spelling before it is cleaned, so a cleaning that throws is not
    // tried again.
    if (_cleaned_folders.insert(folder).second)
        text_file::remove_stale_temp_files(folder);
}

std::vector<RunJournal::Record> RunJournal::read(const QString& file)
{
    const std::string text = text_file::read(file, QFileInfo(file).fileName());
    std::vector<Record> records;
    std::size_t start = 0;
    // Only text up to a newline is parsed: "A\nB\nC" yields A and B, and C is dropped.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break; // cut short by the interruption: its change was never made
        const nlohmann::ordered_json line = parse_json(std::string_view(text).substr(start, end - start));
        start = end + 1;
        // An absent member or one that is not a string reads as empty. find() gives end() on a
        // value that is no object, so these lookups may come before the is_object() check.
        const auto text_of = [&line](const char* name) {
            const auto found = line.find(name);
            return found != line.end() && found->is_string() ? found->get<std::string>() : std::string();
        };
        // Filled by position, so the order has to match the fields of Record. undo_json stays
        // empty: what is read goes into undo.
        Record record{text_of("check"), text_of("path"), text_of("old"), text_of("new"), text_of("copy"), {}, {}, {}};
        const auto undo = line.find("undo");
        // Unlike a cut-short last line, a complete line of the wrong shape fails the whole read,
        // and no records are returned.
        if (!line.is_object() || record.check.empty() || undo == line.end() || !undo->is_array())
            throw EngineError(QStringLiteral("The journal holds a record that is not one of a run."));
        record.undo.reserve(undo->size());
        for (const nlohmann::ordered_json& action : *undo)
            record.undo.push_back(Action::from_json(action));
        const auto paths = line.find("paths");
        if (paths != line.end() && paths->is_array()) {
            for (const auto& path : *paths) {
                if (path.is_string())
                    record.paths.push_back(path.get<std::string>());
            }
        }
        records.push_back(std::move(record));
    }
    return records;
}

QString RunJournal::file_name_for(const QString& backup_name, const std::function<bool(const QString&)>& taken)
{
    // "changes.bak" gives the stem "changes", then "changes.journal", "changes-2.journal",
    // "changes-3.journal" until `taken` returns false. A name without ".bak" is used whole.
    const QString stem = backup_name.endsWith(QLatin1String(".bak")) ? backup_name.chopped(4) : backup_name;
    QString name = stem + SUFFIX;
    for (int number = 2; taken(name); ++number)
        name = QStringLiteral("%1-%2%3").arg(stem).arg(number).arg(SUFFIX);
    return name;
}

std::string RunJournal::content_hash(std::string_view bytes)
{
    // Hexadecimal hash, a colon, then the length in bytes, so contents of different length never
    // compare equal; three bytes give a value ending in ":3".
    return QByteArray::number(qulonglong(std::hash<std::string_view>{}(bytes)), 16).toStdString() + ':' +
           std::to_string(bytes.size());
}
