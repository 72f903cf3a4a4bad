#include "engine/snapshot_store.h"

#include "engine/sys_io.h"
#include "engine/text_id.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace {

constexpr const char* OBJECTS = "objects";
constexpr const char* SNAPSHOTS = "snapshots";
constexpr const char* READS = "reads";

QByteArray native(const QString& path)
{
    return sys::encode(path);
}

QString content_hash(QByteArrayView bytes)
{
    const XXH128_hash_t hash = XXH3_128bits(bytes.data(), size_t(bytes.size()));
    char digits[33];
    std::snprintf(digits, sizeof digits, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                  static_cast<unsigned long long>(hash.low64));
    return QString::fromLatin1(digits, 32);
}

// Writes `bytes` to `folder`/`name` whole: a temporary file renamed into place, so
// that a reader finds the old file, the new one, or none. Returns 0 or an errno.
int write_whole(const QString& folder, const QString& name, QByteArrayView bytes, bool durable = true)
{
    const QByteArray temp = native(folder) + "/.tmp-" + QByteArray::number(sys::getpid()) + '-' +
                            QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    const int fd = sys::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    qsizetype written = 0;
    int error = 0;
    while (written < bytes.size()) {
        const ssize_t n = sys::write(fd, bytes.data() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        written += n;
    }
    // On the disk before its name: after a crash the name never stands for bytes
    // that are not there. Objects are checked against their names whenever they are
    // read, so a pack of thousands of files need not wait for the disk once per file.
    if (error == 0 && durable && sys::sync_data(fd) != 0)
        error = errno;
    if (sys::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && sys::rename(temp.constData(), (native(folder) + '/' + native(name)).constData()) != 0)
        error = errno;
    if (error != 0)
        sys::unlink(temp.constData());
    return error;
}

// The bytes of a regular file of the store. The store is read like any input: a link,
// a FIFO or a device where a file should be is not read (nor waited on).
std::optional<QByteArray> read_whole(const QString& file)
{
    const int fd = sys::open(native(file).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    sys::Stat info {};
    if (sys::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > (qint64(1) << 40)) {
        sys::close(fd);
        return std::nullopt;
    }
    QByteArray bytes;
    try {
        bytes.resize(qsizetype(info.st_size));
    } catch (const std::bad_alloc&) {
        sys::close(fd);
        return std::nullopt;
    }
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = sys::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    sys::close(fd);
    if (got != bytes.size())
        return std::nullopt; // it changed while it was read
    return bytes;
}

// Whether `hash` is an object's name: exactly the 32 hex digits of its hash. Anything
// else a manifest names is not one of the store's objects.
bool is_object_name(const std::string& hash)
{
    return hash.size() == 32 && hash.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A folder of the store, for the user alone; false when the place holds anything but
// a real folder (a link to elsewhere is never written through).
bool make_private_folder(const QString& folder)
{
    if (sys::mkdir(native(folder).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    sys::Stat info {};
    if (sys::lstat(native(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if ((info.st_mode & 0077) != 0)
        sys::chmod(native(folder).constData(), 0700);
    return true;
}

// The entries of a folder that do not start with ".", sorted.
std::vector<QString> entries(const QString& folder)
{
    std::vector<QString> names;
    sys::Dir* dir = sys::opendir(native(folder).constData());
    if (!dir)
        return names;
    while (const sys::DirEntry* entry = sys::readdir(dir)) {
        if (entry->d_name[0] != '.')
            names.push_back(sys::decode(entry->d_name));
    }
    sys::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// "<ms>-<id>-<unique>.json" tells when it was made and which text it holds.
qint64 created_ms_of(const QString& name)
{
    return name.section(QLatin1Char('-'), 0, 0).toLongLong();
}

QString id_of(const QString& name)
{
    return name.section(QLatin1Char('-'), 1, 1);
}

// A project's store is named by its folder: a readable part and a hash of the path.
QString store_name(const QString& project_root)
{
    QString root = QFileInfo(project_root).canonicalFilePath();
    if (root.isEmpty())
        root = QFileInfo(project_root).absoluteFilePath();
    QString readable = QFileInfo(root).fileName().left(40);
    for (QChar& c : readable) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    }
    if (readable.isEmpty() || readable.startsWith(QLatin1Char('.')))
        readable.prepend(QLatin1Char('p'));
    const QByteArray path = root.toUtf8();
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx",
                  static_cast<unsigned long long>(XXH3_64bits(path.constData(), size_t(path.size()))));
    return readable + QLatin1Char('-') + QLatin1String(digits);
}

} // namespace

// An advisory lock on a store's "lock" file: shared while a snapshot is written or
// read, exclusive while the store is pruned.
class SnapshotStore::Lock
{
public:
    Lock(const QString& folder, bool exclusive, bool wait)
    {
        _fd = sys::open((native(folder) + "/lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (_fd < 0)
            return;
        int result;
        do {
            result = sys::flock(_fd, (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB));
        } while (result != 0 && errno == EINTR);
        _held = result == 0;
    }
    ~Lock()
    {
        if (_fd >= 0)
            sys::close(_fd); // lets go of the lock too
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool held() const { return _held; }

private:
    int _fd = -1;
    bool _held = false;
};

// Writes new objects on a thread of its own, so that a pack of many new files reads
// the next ones while the last ones go to the disk. At most MAX_QUEUED bytes wait.
class SnapshotStore::Writer
{
public:
    explicit Writer(QString folder) : _folder(std::move(folder)), _thread([this] { _run(); }) {}
    // What still waits is dropped (a snapshot given up or failed).
    ~Writer()
    {
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            _queue.clear();
            _stop = true;
        }
        _changed.notify_all();
        _thread.join();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void put(QString name, QByteArray bytes)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [this] { return _queued < MAX_QUEUED || _error != 0; });
        if (_error != 0)
            return;
        _queued += bytes.size();
        _queue.emplace_back(std::move(name), std::move(bytes));
        lock.unlock();
        _changed.notify_all();
    }

    // The first error so far (an errno), or 0.
    int error()
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _error;
    }

    // Waits until everything put is written; returns the first error, or 0.
    int finish()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [this] { return (_queue.empty() && !_busy) || _error != 0; });
        return _error;
    }

private:
    static constexpr qint64 MAX_QUEUED = qint64(32) << 20;

    void _run()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            _changed.wait(lock, [this] { return _stop || !_queue.empty(); });
            if (_stop)
                return;
            auto [name, bytes] = std::move(_queue.front());
            _queue.pop_front();
            _busy = true;
            lock.unlock();
            const int error = write_whole(_folder, name, bytes, false);
            lock.lock();
            _busy = false;
            _queued -= bytes.size();
            if (error != 0 && _error == 0) {
                _error = error;
                _queue.clear();
            }
            _changed.notify_all();
        }
    }

    const QString _folder;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<std::pair<QString, QByteArray>> _queue;
    qint64 _queued = 0;
    bool _busy = false;
    bool _stop = false;
    int _error = 0;
    std::thread _thread; // last: it starts once the rest is made
};

struct SnapshotStore::Pending
{
    QDateTime created;
    std::map<std::string, std::string> files;
    qint64 written = 0;
    std::set<std::string> queued; // new objects of this snapshot, given to the writer
    std::unique_ptr<Lock> lock;
    std::unique_ptr<Writer> writer; // ends before the lock is let go
};

SnapshotStore::SnapshotStore(QString project_root, QString cache_folder)
    : _root_folder(std::move(cache_folder)), _folder(_root_folder + QLatin1Char('/') + store_name(project_root))
{
    console = [](const QString& line) { std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout); };
}

SnapshotStore::~SnapshotStore() = default;
SnapshotStore::SnapshotStore(SnapshotStore&&) noexcept = default;

QString SnapshotStore::default_folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/vantor-zozir");
}

void SnapshotStore::_fail(const QString& what, int error)
{
    if (!_enabled)
        return;
    _enabled = false;
    _pending.reset();
    if (console) {
        console(QStringLiteral("Cannot keep what the AI read in %1 (%2: %3). Line numbers in instruction files are "
                               "not checked against it.")
                    .arg(_folder, what, QString::fromLocal8Bit(std::strerror(error))));
    }
}

bool SnapshotStore::_open()
{
    if (_opened || !_enabled)
        return _enabled;
    // The cache's own folders above the stores are made as usual; from the stores'
    // folder down, everything is the user's alone.
    if (!QDir().mkpath(QFileInfo(_root_folder).absolutePath())) {
        _fail(QStringLiteral("making %1").arg(_root_folder), errno ? errno : EACCES);
        return false;
    }
    for (const QString& folder : {_root_folder, _folder, _path(QLatin1String(OBJECTS)), _path(QLatin1String(SNAPSHOTS)),
                                  _path(QLatin1String(READS))}) {
        if (!make_private_folder(folder)) {
            _fail(QStringLiteral("making %1").arg(folder), errno ? errno : EACCES);
            return false;
        }
    }
    _remove_stale_temporary_files();
    _opened = true;
    return true;
}

// Temporary files of processes that no longer run (a pack killed by a file size
// limit, a crash) are removed once per process; their space would count for nothing.
void SnapshotStore::_remove_stale_temporary_files()
{
    for (const QString& kind : {QString::fromLatin1(OBJECTS), QString::fromLatin1(SNAPSHOTS), QString::fromLatin1(READS)}) {
        const QString folder = _path(kind);
        sys::Dir* dir = sys::opendir(native(folder).constData());
        if (!dir)
            continue;
        std::vector<QString> stale;
        while (const sys::DirEntry* entry = sys::readdir(dir)) {
            const QString name = sys::decode(entry->d_name);
            if (!name.startsWith(QLatin1String(".tmp-")))
                continue;
            const pid_t pid = pid_t(name.section(QLatin1Char('-'), 1, 1).toLongLong());
            if (pid > 0 && sys::kill(pid, 0) != 0 && errno == ESRCH)
                stale.push_back(folder + QLatin1Char('/') + name);
        }
        sys::closedir(dir);
        for (const QString& file : stale)
            sys::unlink(native(file).constData());
    }
}

void SnapshotStore::begin()
{
    _pending.reset();
    if (!_open())
        return;
    auto pending = std::make_unique<Pending>();
    pending->lock = std::make_unique<Lock>(_folder, false, true);
    // Snapshots sort by the time in their names: a later one must never sort first,
    // even within a millisecond or against another process's clock reading.
    qint64 created = QDateTime::currentMSecsSinceEpoch();
    const std::vector<QString> names = _snapshot_names();
    if (!names.empty())
        created = std::max(created, created_ms_of(names.back()) + 1);
    pending->created = QDateTime::fromMSecsSinceEpoch(created, Qt::UTC);
    _pending = std::move(pending);
}

// A file whose bytes are kept already costs a look; the lock keeps pruning away until
// the snapshot that uses them is written.
void SnapshotStore::add_file(const QString& path, QByteArrayView bytes)
{
    if (!_pending)
        return;
    const QString hash = content_hash(bytes);
    std::string key = hash.toStdString();
    const QString objects = _path(QLatin1String(OBJECTS));
    sys::Stat info {};
    if (!_pending->queued.contains(key) && sys::stat((native(objects) + '/' + hash.toLatin1()).constData(), &info) != 0) {
        if (errno != ENOENT) {
            _fail(QStringLiteral("keeping a file"), errno);
            return;
        }
        if (!_pending->writer) {
            try {
                _pending->writer = std::make_unique<Writer>(objects);
            } catch (const std::system_error& error) { // no thread to be had
                _fail(QStringLiteral("keeping a file"), error.code().value());
                return;
            }
        }
        if (const int error = _pending->writer->error()) {
            _fail(QStringLiteral("keeping a file"), error);
            return;
        }
        _pending->writer->put(hash, QByteArray(bytes.data(), bytes.size()));
        _pending->queued.insert(key);
        _pending->written += bytes.size();
    }
    _pending->files[path.toStdString()] = std::move(key);
}

QString SnapshotStore::commit(QByteArrayView text)
{
    return _pending ? commit_id(TextId::of(text)) : QString();
}

QString SnapshotStore::commit_id(const QString& id)
{
    if (!_pending || !TextId::is_valid(id))
        return {};
    const std::unique_ptr<Pending> pending = std::move(_pending);
    // The list names only objects that are there.
    if (const int error = pending->writer ? pending->writer->finish() : 0) {
        _fail(QStringLiteral("keeping a file"), error);
        return {};
    }
    nlohmann::ordered_json manifest = {{"id", id.toStdString()},
                                       {"created", pending->created.toMSecsSinceEpoch()},
                                       {"files", pending->files}};
    const QString name = QStringLiteral("%1-%2-%3%4.json")
                             .arg(pending->created.toMSecsSinceEpoch(), 13, 10, QLatin1Char('0'))
                             .arg(id)
                             .arg(sys::getpid())
                             .arg(QRandomGenerator::global()->bounded(1u << 30), 8, 16, QLatin1Char('0'));
    if (const int error = write_whole(_path(QLatin1String(SNAPSHOTS)), name, QByteArray::fromStdString(manifest.dump()))) {
        _fail(QStringLiteral("keeping a snapshot"), error);
        return {};
    }
    _written_since_size_check += pending->written;
    const bool kept_new_bytes = pending->written > 0;
    pending->lock.reset();
    _prune(name, kept_new_bytes);
    return id;
}

void SnapshotStore::abandon()
{
    _pending.reset();
}

void SnapshotStore::mark_read(const QString& id, const QDateTime& at)
{
    if (!TextId::is_valid(id) || !_open())
        return;
    if (const int error = write_whole(_path(QLatin1String(READS)), id, at.toUTC().toString(Qt::ISODateWithMs).toLatin1()))
        _fail(QStringLiteral("marking a text read"), error);
}

QDateTime SnapshotStore::read_at(const QString& id) const
{
    if (!TextId::is_valid(id))
        return {};
    const std::optional<QByteArray> text = read_whole(_path(QLatin1String(READS)) + QLatin1Char('/') + id);
    return text ? QDateTime::fromString(QString::fromLatin1(*text), Qt::ISODateWithMs) : QDateTime();
}

std::vector<QString> SnapshotStore::_snapshot_names() const
{
    return entries(_path(QLatin1String(SNAPSHOTS)));
}

// Snapshots never change once written, so each is read once.
const SnapshotStore::Manifest* SnapshotStore::_manifest(const QString& name) const
{
    return _manifest_shared(name).get();
}

std::shared_ptr<const SnapshotStore::Manifest> SnapshotStore::_manifest_shared(const QString& name) const
{
    const auto known = _manifests.find(name);
    if (known != _manifests.end())
        return known->second;
    std::shared_ptr<const Manifest> manifest = _read_manifest(_folder, name);
    if (manifest)
        _manifests.emplace(name, manifest);
    return manifest;
}

std::shared_ptr<const SnapshotStore::Manifest> SnapshotStore::_read_manifest(const QString& folder, const QString& name)
{
    const std::optional<QByteArray> text =
        read_whole(folder + QLatin1Char('/') + QLatin1String(SNAPSHOTS) + QLatin1Char('/') + name);
    if (!text)
        return nullptr;
    auto manifest = std::make_shared<Manifest>();
    try {
        const nlohmann::json json = nlohmann::json::parse(text->constData(), text->constData() + text->size());
        manifest->id = QString::fromStdString(json.at("id").get<std::string>());
        manifest->created = QDateTime::fromMSecsSinceEpoch(json.at("created").get<qint64>(), Qt::UTC);
        for (const auto& [path, hash] : json.at("files").items()) {
            std::string object = hash.get<std::string>();
            if (!is_object_name(object))
                return nullptr; // not one of ours: nothing it names is touched
            manifest->files[path] = std::move(object);
        }
    } catch (const nlohmann::json::exception&) {
        return nullptr; // not one of ours, or cut short: it holds nothing
    }
    return manifest;
}

// An object's bytes, when they still are what its name says.
std::optional<QByteArray> SnapshotStore::_object(const std::string& hash) const
{
    if (!is_object_name(hash))
        return std::nullopt;
    std::optional<QByteArray> bytes = read_whole(_path(QLatin1String(OBJECTS)) + QLatin1Char('/') + QString::fromStdString(hash));
    if (!bytes || content_hash(*bytes) != QLatin1String(hash.c_str()))
        return std::nullopt;
    return bytes;
}

std::optional<SnapshotStore::Base> SnapshotStore::base_for(const QString& path, const QString& named) const
{
    if (!_enabled || !QFileInfo(_folder).isDir())
        return std::nullopt;
    const Lock lock(_folder, false, true);
    const std::vector<QString> names = _snapshot_names();
    const std::string key = path.toStdString();
    const auto from = [&](const QString& name, const QDateTime& read) -> std::optional<Base> {
        const Manifest* manifest = _manifest(name);
        if (!manifest)
            return std::nullopt;
        const auto file = manifest->files.find(key);
        if (file == manifest->files.end())
            return std::nullopt;
        std::optional<QByteArray> bytes = _object(file->second);
        if (!bytes)
            return std::nullopt;
        return Base{manifest->id, manifest->created, read, std::move(*bytes), false, false};
    };
    bool named_unknown = false;
    if (!named.isEmpty()) {
        for (auto name = names.rbegin(); name != names.rend(); ++name) {
            if (id_of(*name) != named)
                continue;
            if (std::optional<Base> base = from(*name, read_at(named)))
                return base;
            const Manifest* manifest = _manifest(*name);
            if (manifest && manifest->files.contains(key))
                return Base{manifest->id, manifest->created, read_at(named), {}, false, true};
        }
        named_unknown = true;
    }
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        const QDateTime read = read_at(id_of(*name));
        if (read.isNull())
            continue;
        const Manifest* manifest = _manifest(*name);
        if (!manifest || !manifest->files.contains(key))
            continue;
        // The newest read text that holds the file is the AI's: when its bytes are gone
        // or changed, an older text is no stand-in.
        std::optional<Base> base = from(*name, read);
        if (!base)
            return Base{manifest->id, manifest->created, read, {}, named_unknown, true};
        base->named_unknown = named_unknown;
        return base;
    }
    return std::nullopt;
}

std::vector<SnapshotStore::Base> SnapshotStore::other_reads(const QString& path, const Base& base,
                                                           const QDateTime& since) const
{
    constexpr std::size_t MOST = 8;
    std::vector<Base> found;
    if (!_enabled || since.isNull() || !QFileInfo(_folder).isDir())
        return found;
    const Lock lock(_folder, false, true);
    const std::string key = path.toStdString();
    std::set<std::string> seen{content_hash(base.bytes).toStdString()};
    const std::vector<QString> names = _snapshot_names();
    for (auto name = names.rbegin(); name != names.rend() && found.size() < MOST; ++name) {
        const QDateTime read = read_at(id_of(*name));
        if (read.isNull() || read < since)
            continue;
        const Manifest* manifest = _manifest(*name);
        if (!manifest)
            continue;
        const auto file = manifest->files.find(key);
        if (file == manifest->files.end() || !seen.insert(file->second).second)
            continue;
        std::optional<QByteArray> bytes = _object(file->second);
        found.push_back(bytes ? Base{manifest->id, manifest->created, read, std::move(*bytes), false, false}
                              : Base{manifest->id, manifest->created, read, {}, false, true});
    }
    return found;
}

// Keeps the newest snapshots of this project, and all stores together under their
// size. Skipped when another process uses the store: a later snapshot prunes. The
// count may run a tenth over before it is cut back, so that most snapshots prune
// nothing.
void SnapshotStore::_prune(const QString& newest, bool kept_new_bytes)
{
    const std::vector<QString> names = _snapshot_names();
    const bool too_many = qsizetype(names.size()) > limits.snapshots + limits.snapshots / 10;
    // Measuring every store costs a look at each of their files: it is done when this
    // process kept new bytes, grew the stores by a sixteenth of the limit, or prunes
    // snapshots anyway. A pack of unchanged files adds its snapshot's list alone, and
    // those lists are bounded by the count.
    const bool check_size = too_many || _written_since_size_check > limits.bytes / 16 || (!_size_checked && kept_new_bytes);
    if (!too_many && !check_size)
        return;
    const Lock lock(_folder, true, false);
    if (!lock.held())
        return;
    Store mine = _load_store(_folder);
    if (too_many) {
        // What the AI read outlives what it did not: the oldest unread snapshots go
        // first, then the oldest read ones, and the newest `kept_read` read ones stay.
        std::size_t drop = names.size() - std::size_t(limits.snapshots);
        std::vector<QString> unread, read;
        for (const QString& name : names)
            (read_at(id_of(name)).isNull() ? unread : read).push_back(name);
        for (std::size_t i = 0; i < unread.size() && drop > 0 && unread[i] != newest; ++i, --drop)
            _drop(mine, unread[i]);
        const std::size_t kept = std::size_t(std::max(limits.kept_read, 0));
        for (std::size_t i = 0; drop > 0 && i + kept < read.size(); ++i, --drop)
            _drop(mine, read[i]);
    }
    if (check_size)
        _prune_to_total(mine, newest);
}

// What a store holds: its snapshots' files, and how many snapshots use each object.
SnapshotStore::Store SnapshotStore::_load_store(const QString& folder) const
{
    Store store;
    store.folder = folder;
    for (const QString& name : entries(folder + QLatin1Char('/') + QLatin1String(SNAPSHOTS))) {
        std::shared_ptr<const Manifest> manifest = folder == _folder ? _manifest_shared(name) : _read_manifest(folder, name);
        store.snapshots.push_back({name, manifest});
        if (manifest) {
            for (const auto& [path, hash] : manifest->files)
                ++store.uses[hash];
        }
    }
    return store;
}

// Drops one snapshot of `store`, and the objects no other snapshot uses. Returns the
// bytes freed.
qint64 SnapshotStore::_drop(Store& store, const QString& name)
{
    const QString file = store.folder + QLatin1Char('/') + QLatin1String(SNAPSHOTS) + QLatin1Char('/') + name;
    qint64 freed = QFileInfo(file).size();
    QFile::remove(file);
    if (store.folder == _folder)
        _manifests.erase(name);
    const auto found = std::find_if(store.snapshots.begin(), store.snapshots.end(),
                                    [&name](const auto& snapshot) { return snapshot.first == name; });
    if (found == store.snapshots.end())
        return freed;
    const std::shared_ptr<const Manifest> manifest = found->second;
    const QString id = id_of(name);
    store.snapshots.erase(found);
    if (manifest) {
        for (const auto& [path, hash] : manifest->files) {
            if (--store.uses[hash] > 0)
                continue;
            store.uses.erase(hash);
            const QString object = store.folder + QLatin1Char('/') + QLatin1String(OBJECTS) + QLatin1Char('/') +
                                   QString::fromStdString(hash);
            freed += QFileInfo(object).size();
            QFile::remove(object);
        }
    }
    // The read mark goes with the last snapshot of its text.
    if (std::none_of(store.snapshots.begin(), store.snapshots.end(),
                     [&id](const auto& snapshot) { return id_of(snapshot.first) == id; }))
        QFile::remove(store.folder + QLatin1Char('/') + QLatin1String(READS) + QLatin1Char('/') + id);
    return freed;
}

// All stores together: the oldest snapshots of any project go first, but for the one
// just made (a share larger than the whole bound keeps that one).
void SnapshotStore::_prune_to_total(Store& mine, const QString& newest)
{
    _size_checked = true;
    _written_since_size_check = 0;
    qint64 total = 0;
    std::vector<std::pair<QString, QString>> snapshots; // name, store folder
    for (const QString& store_name : entries(_root_folder)) {
        const QString store = _root_folder + QLatin1Char('/') + store_name;
        for (const QString& kind : {QString::fromLatin1(OBJECTS), QString::fromLatin1(SNAPSHOTS)}) {
            for (const QString& name : entries(store + QLatin1Char('/') + kind)) {
                sys::Stat info {};
                if (sys::stat(native(store + QLatin1Char('/') + kind + QLatin1Char('/') + name).constData(), &info) == 0)
                    total += qint64(info.st_size);
                if (kind == QLatin1String(SNAPSHOTS))
                    snapshots.emplace_back(name, store);
            }
        }
    }
    if (total <= limits.bytes)
        return;
    std::sort(snapshots.begin(), snapshots.end(),
              [](const auto& a, const auto& b) { return created_ms_of(a.first) < created_ms_of(b.first); });
    std::map<QString, Store> others;
    std::map<QString, std::unique_ptr<Lock>> locks;
    for (const auto& [name, folder] : snapshots) {
        if (total <= limits.bytes)
            break;
        if (folder == _folder) {
            if (name != newest)
                total -= _drop(mine, name);
            continue;
        }
        // Another project's store is pruned only while nobody uses it.
        if (!locks.contains(folder)) {
            auto lock = std::make_unique<Lock>(folder, true, false);
            if (lock->held())
                others.emplace(folder, _load_store(folder));
            locks.emplace(folder, std::move(lock));
        }
        const auto store = others.find(folder);
        if (store != others.end())
            total -= _drop(store->second, name);
    }
}
