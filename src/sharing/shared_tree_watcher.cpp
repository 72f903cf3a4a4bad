#include "sharing/shared_tree_watcher.h"

#include "sharing/path_visibility.h"
#include "sharing/shared_tree_walk.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a folder's watch reports: changes of its entries (a child file's content
// included, which a watch per file would otherwise be needed for) and of itself.
constexpr std::uint32_t WATCH_MASK = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
constexpr std::uint32_t FOLDER_ADDED = IN_CREATE | IN_MOVED_TO;
constexpr std::uint32_t FOLDER_GONE = IN_DELETE | IN_MOVED_FROM;

std::string child_of(const std::string& folder, const char* name)
{
    return folder.empty() ? std::string(name) : folder + '/' + name;
}

// FNV-1a, enough to tell one scan of the shared files from the next.
void mix(std::size_t& hash, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
}

} // namespace

SharedTreeWatcher::SharedTreeWatcher(QString root, const PathVisibility& visibility, QObject* parent)
    : QObject(parent), _root(std::move(root)), _native_root(QFile::encodeName(_root)), _visibility(visibility),
      _fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    _poll_timer.setSingleShot(false);
    connect(&_poll_timer, &QTimer::timeout, this, &SharedTreeWatcher::_rescan);
    if (_fd >= 0) {
        _notifier = new QSocketNotifier(qintptr(_fd), QSocketNotifier::Read, this);
        connect(_notifier, &QSocketNotifier::activated, this, &SharedTreeWatcher::_read_events);
    }
}

SharedTreeWatcher::~SharedTreeWatcher()
{
    delete _notifier;
    if (_fd >= 0)
        ::close(_fd); // drops every watch
}

void SharedTreeWatcher::rewatch()
{
    if (_fd < 0) {
        _start_polling();
        return;
    }
    // Watching a folder that is watched already gives its watch back, so only the
    // watches of folders that left the set are removed.
    _limit_reached = false;
    const std::unordered_map<int, std::string> previous = std::exchange(_paths, {});
    _watches.clear();
    SharedTreeWalk::walk(_root, _visibility, [this](const std::string& relative) { _watch(relative); }, {});
    if (_limit_reached) {
        for (const auto& [wd, path] : previous)
            ::inotify_rm_watch(_fd, wd);
        _forget_all();
        _start_polling();
        return;
    }
    for (const auto& [wd, path] : previous) {
        if (!_paths.contains(wd))
            ::inotify_rm_watch(_fd, wd);
    }
    _poll_timer.stop();
}

bool SharedTreeWatcher::_watch(const std::string& relative)
{
    if (_limit_reached)
        return false;
    int wd = -1;
    if (watch_limit && int(_paths.size()) >= *watch_limit) {
        errno = ENOSPC;
    } else {
        const QByteArray path = relative.empty() ? _native_root : _native_root + '/' + QByteArray::fromStdString(relative);
        wd = ::inotify_add_watch(_fd, path.constData(), WATCH_MASK);
    }
    if (wd < 0) {
        // A folder that went away or cannot be read holds nothing to send.
        if (errno == ENOSPC || errno == ENOMEM)
            _limit_reached = true;
        return !_limit_reached;
    }
    // A folder moved within the tree keeps its watch under its new path.
    const auto known = _paths.find(wd);
    if (known != _paths.end())
        _watches.erase(known->second);
    _paths[wd] = relative;
    _watches[relative] = wd;
    return true;
}

void SharedTreeWatcher::_watch_below(const std::string& relative)
{
    SharedTreeWalk::walk(_root, _visibility, [this](const std::string& folder) { _watch(folder); }, {}, relative);
    if (_limit_reached) {
        for (const auto& [wd, path] : _paths)
            ::inotify_rm_watch(_fd, wd);
        _forget_all();
        _start_polling();
    }
}

void SharedTreeWatcher::_forget_below(const std::string& relative)
{
    const std::string below = relative + '/';
    for (auto it = _watches.lower_bound(relative); it != _watches.end();) {
        if (it->first != relative && it->first.compare(0, below.size(), below) != 0)
            break;
        ::inotify_rm_watch(_fd, it->second);
        _paths.erase(it->second);
        it = _watches.erase(it);
    }
}

void SharedTreeWatcher::_forget_all()
{
    _paths.clear();
    _watches.clear();
}

void SharedTreeWatcher::_read_events()
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            _on_event(event->wd, event->mask, event->len > 0 ? event->name : "");
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

void SharedTreeWatcher::_on_event(int wd, std::uint32_t mask, const char* name)
{
    if (mask & IN_Q_OVERFLOW) { // events were lost: look at everything again
        rewatch();
        emit changed();
        return;
    }
    const auto known = _paths.find(wd);
    if (known == _paths.end())
        return;
    if (mask & IN_IGNORED) { // the folder is gone; its parent has told already
        _watches.erase(known->second);
        _paths.erase(known);
        return;
    }
    if (*name == '\0') {
        // The folder itself moved or went away. Its parent reports that too, except
        // for the root, which has no watched parent.
        if (mask & (IN_DELETE_SELF | IN_MOVE_SELF))
            emit changed();
        return;
    }
    const std::string child = child_of(known->second, name);
    const QString relative = QString::fromUtf8(child);
    if (mask & IN_ISDIR) {
        if (!_visibility.may_hold_shared_entry(relative))
            return;
        if (mask & FOLDER_GONE)
            _forget_below(child);
        if (mask & FOLDER_ADDED)
            _watch_below(child);
        emit changed();
        return;
    }
    if (_visibility.is_path_visible(relative))
        emit changed();
}

void SharedTreeWatcher::_start_polling()
{
    if (!_limit_told && console) {
        console(QStringLiteral("Cannot watch the shared files for changes: the system's limit of file watches "
                               "(fs.inotify.max_user_watches) is reached. Checking them every %1 seconds instead.")
                    .arg(double(rescan_interval.count()) / 1000.0));
    }
    _limit_told = true;
    _last_signature = _signature();
    _poll_timer.start(rescan_interval);
}

// A scan costs what a walk of the shared set costs; it runs at most a tenth of the time.
void SharedTreeWatcher::_rescan()
{
    QElapsedTimer clock;
    clock.start();
    const std::size_t signature = _signature();
    _poll_timer.setInterval(std::max(rescan_interval, std::chrono::milliseconds(clock.elapsed() * 10)));
    if (signature == _last_signature)
        return;
    _last_signature = signature;
    emit changed();
}

// What a change of any shared file alters: its path, identity, size and times.
std::size_t SharedTreeWatcher::_signature() const
{
    std::size_t hash = 14695981039346656037ull;
    SharedTreeWalk::walk(_root, _visibility, {}, [&hash](int folder, const char* name, const std::string& relative) {
        struct stat info {};
        if (::fstatat(folder, name, &info, 0) != 0)
            return;
        mix(hash, relative.data(), relative.size() + 1);
        const std::int64_t facts[] = {std::int64_t(info.st_ino), std::int64_t(info.st_size),
                                      std::int64_t(info.st_mtim.tv_sec), std::int64_t(info.st_mtim.tv_nsec),
                                      std::int64_t(info.st_ctim.tv_sec), std::int64_t(info.st_ctim.tv_nsec)};
        mix(hash, facts, sizeof facts);
    });
    return hash;
}
