/*
 * Stores copies of files under the hash of their content and hands them back only while they still
 * match it. save() writes the copies first and then the state file that maps each path to its
 * hash; load() goes the other way, from the state to the copies. hash_of() ties the parts
 * together: it names a copy, checks it when it is read, and identifies the backup in the reverted
 * mark. The class holds no data of its own, so everything passes between calls through files whose
 * places derive from the backup's path.
 */
#include "engine/run_result.h"

#include "engine/sys_io.h"
#include "engine/engine_error.h"
#include "engine/json_text.h"
#include "engine/project_path.h"
#include "engine/text_file.h"
#include "engine/text_id.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace {

// Depends on the backup's folder and not on its name, so backups lying side by side share one set
// of copies.
QString results_folder(const QString& backup_file)
{
    return QFileInfo(backup_file).absolutePath() + QStringLiteral("/results");
}

// Checked before a name from the state becomes part of a path: with no separator or dot possible,
// it cannot lead out of the results folder.
bool is_hash(const QString& text)
{
    static const QString digits = QStringLiteral("0123456789abcdef");
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](QChar c) { return digits.contains(c); });
}

// A regular file's bytes; nothing for anything else (a link, a FIFO) or a file that
// cannot be read.
std::optional<QByteArray> read_regular(const QString& file)
{
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting on a FIFO
    // that has no writer. The type is then checked on the open descriptor, so it concerns the very
    // file that is read.
    const int fd = sys::open(sys::encode(file).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    sys::Stat info {};
    std::optional<QByteArray> bytes;
    if (sys::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        QByteArray read(qsizetype(info.st_size), Qt::Uninitialized);
        qsizetype got = 0;
        // One read may return less than asked for, so it goes on until the size seen by fstat is
        // reached. An empty file skips the loop and returns empty bytes, which is not the same as
        // nothing.
        while (got < read.size()) {
            const ssize_t n = sys::read(fd, read.data() + got, size_t(read.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        // A file that shrank meanwhile, or a read that failed, leaves `got` short, and the partial
        // bytes are not returned.
        if (got == read.size())
            bytes = std::move(read);
    }
    sys::close(fd);
    return bytes;
}

} // namespace

QString RunResult::hash_of(QByteArrayView bytes)
{
    const XXH128_hash_t hash = XXH3_128bits(bytes.data(), size_t(bytes.size()));
    // 32 digits and the terminating null. Zero padding keeps the length fixed, as is_hash()
    // demands: halves of 1 and 0xab give fifteen zeros and "1", then fourteen zeros and "ab".
    char digits[33];
    std::snprintf(digits, sizeof digits, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                  static_cast<unsigned long long>(hash.low64));
    return QString::fromLatin1(digits, 32);
}

void RunResult::save(const QString& project_root, const QString& backup_file, const QStringList& paths)
{
    const QString canonical_root = QFileInfo(project_root).canonicalFilePath();
    const QString folder = results_folder(backup_file);
    // Makes one level only, so the backup's folder has to exist already. A results folder from an
    // earlier run is fine.
    if (sys::mkdir(sys::encode(folder).constData(), 0777) != 0 && errno != EEXIST)
        throw EngineError(text_file::system_error(errno, QStringLiteral(".backup/results")));
    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    for (const QString& path : paths) {
        // A file the run went on to remove, or to put a folder in place of, is left
        // out: its lines are the run's own to undo.
        const ProjectPath place(canonical_root, path);
        if (!place.target_exists() || !QFileInfo(place.target()).isFile())
            continue;
        const std::string bytes = text_file::read_bytes(place.target(), place.shown());
        const QString hash = hash_of(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
        const QString object = folder + QLatin1Char('/') + hash;
        // The name stands for the content, so a copy already present is not written again.
        if (!QFileInfo(object).isFile())
            text_file::write_bytes_atomic(object, bytes, QStringLiteral(".backup/results/") + hash);
        // Keyed by the normalized path, so "a//b" and "a/b" share one entry, and callers of load()
        // have to look up that form.
        files[place.shown().toStdString()] = hash.toStdString();
    }
    const nlohmann::ordered_json state = {{"files", files}};
    // Written last: when anything above throws, no new state names a copy that was not stored.
    text_file::write_bytes_atomic(state_file(backup_file), state.dump(), QFileInfo(state_file(backup_file)).fileName());
}

std::optional<RunResult::Files> RunResult::load(const QString& backup_file)
{
    const QString file = state_file(backup_file);
    // exists() follows links and is false for a dangling one. The second test sends that case on
    // to the error below instead of taking it for a backup without state.
    if (!QFileInfo(file).exists() && !QFileInfo(file).isSymLink())
        return std::nullopt;
    const std::optional<QByteArray> text = read_regular(file);
    if (!text)
        throw EngineError(QStringLiteral("%1 cannot be read.").arg(QFileInfo(file).fileName()));
    const nlohmann::ordered_json state = parse_json(std::string_view(text->constData(), std::size_t(text->size())));
    const auto files = state.find("files");
    if (!state.is_object() || files == state.end() || !files->is_object())
        throw EngineError(QStringLiteral("%1 is not a run's state.").arg(QFileInfo(file).fileName()));
    Files loaded;
    // A bad hash or a lost copy does not fail the load. The path stays in the map without bytes,
    // so the caller can tell it from a path the run never recorded.
    for (const auto& [path, hash] : files->items()) {
        const QString name = hash.is_string() ? QString::fromStdString(hash.get<std::string>()) : QString();
        std::optional<QByteArray> bytes;
        if (is_hash(name)) {
            bytes = read_regular(results_folder(backup_file) + QLatin1Char('/') + name);
            if (bytes && hash_of(*bytes) != name)
                bytes.reset();
        }
        loaded[QString::fromStdString(path)] = std::move(bytes);
    }
    return loaded;
}

bool RunResult::reverted(const QString& backup_file)
{
    const std::optional<QByteArray> mark = read_regular(reverted_file(backup_file));
    const std::optional<QByteArray> backup = read_regular(backup_file);
    // The mark holds a hash of the backup's bytes, so a new backup written under the same name
    // does not count as reverted. trimmed() drops the newline that mark_reverted() adds.
    return mark && backup && QString::fromLatin1(mark->trimmed()) == hash_of(*backup);
}

void RunResult::mark_reverted(const QString& backup_file)
{
    const std::optional<QByteArray> backup = read_regular(backup_file);
    if (!backup)
        return;
    try {
        text_file::write_bytes_atomic(reverted_file(backup_file), (hash_of(*backup) + QLatin1Char('\n')).toStdString(),
                                      QFileInfo(reverted_file(backup_file)).fileName());
    } catch (const EngineError&) {
        // Without the mark a second revert finds the files changed since the run and
        // refuses what it cannot place.
    }
}

void RunResult::move_aside(const QString& file, const QString& older)
{
    // The copies stay where they are, so `older` has to lie in the same folder for load() to find
    // them. The mark remains valid because it depends on the backup's bytes, not its name.
    for (const auto& [from, to] : {std::pair{state_file(file), state_file(older)}, std::pair{reverted_file(file), reverted_file(older)}}) {
        if (QFileInfo(from).isFile())
            sys::rename(sys::encode(from).constData(), sys::encode(to).constData());
    }
}
