// The kernel's side of SharedTreeWatcher on Linux: a watch per folder, by inotify.

#include "sharing/shared_tree_watcher.h"

#include "engine/sys_io.h"
#include "sharing/path_visibility.h"
#include "sharing/shared_tree_walk.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>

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

} // namespace

SharedTreeWatcher::SharedTreeWatcher(QString root, const PathVisibility& visibility, QObject* parent)
    : QObject(parent), _root(std::move(root)), _native_root(sys::encode(_root)), _visibility(visibility),
      _fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    _poll_timer.setSingleShot(false);
    connect(&_poll_timer, &QTimer::timeout, this, &SharedTreeWatcher::_rescan);
    connect(&_root_timer, &QTimer::timeout, this, &SharedTreeWatcher::_check_root);
    if (_fd >= 0) {
        _notifier = new QSocketNotifier(qintptr(_fd), QSocketNotifier::Read, this);
        connect(_notifier, &QSocketNotifier::activated, this, &SharedTreeWatcher::_read_events);
    }
}

SharedTreeWatcher::~SharedTreeWatcher()
{
    delete _notifier;
    if (_fd >= 0)
        sys::close(_fd); // drops every watch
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
    _root_timer.stop();
    sys::Stat root {};
    if (sys::stat(_native_root.constData(), &root) == 0)
        _root_identity = {root.st_dev, root.st_ino};
    const std::unordered_map<int, std::string> previous = std::exchange(_paths, {});
    const std::unordered_map<int, std::set<std::string>> previous_targets = std::exchange(_targets, {});
    _watches.clear();
    SharedTreeWalk::walk(
        _root, _visibility, [this](const std::string& relative) { _watch(relative); },
        [this](int folder, const char* name, const std::string&, bool link) {
            if (link)
                _watch_target(folder, name);
        });
    // Watches made during this walk are let go of as well as the earlier ones: the
    // user's whole quota of watches is shared with every other program.
    std::set<int> drop;
    for (const auto& [wd, path] : previous)
        drop.insert(wd);
    for (const auto& [wd, names] : previous_targets)
        drop.insert(wd);
    if (_limit_reached) {
        for (const auto& [wd, path] : _paths)
            drop.insert(wd);
        for (const auto& [wd, names] : _targets)
            drop.insert(wd);
        _forget_all();
    }
    for (const int wd : drop) {
        if (!_paths.contains(wd) && !_targets.contains(wd))
            ::inotify_rm_watch(_fd, wd);
    }
    if (_limit_reached)
        _start_polling();
    else
        _poll_timer.stop();
}

int SharedTreeWatcher::_add_watch(const QByteArray& folder)
{
    if (watch_limit && int(_paths.size() + _targets.size()) >= *watch_limit) {
        errno = ENOSPC;
        return -1;
    }
    return ::inotify_add_watch(_fd, folder.constData(), WATCH_MASK);
}

// A shared link to a file: the folder of the file it leads to is watched for that name,
// so that a change of a file outside the shared folders still reaches the page.
void SharedTreeWatcher::_watch_target(int folder, const char* name)
{
    const int fd = sys::openat(folder, name, O_PATH | O_CLOEXEC);
    if (fd < 0)
        return;
    const std::string path = sys::path_of(fd).toStdString();
    sys::close(fd);
    if (path.empty())
        return;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return;
    const int wd = _add_watch(QByteArray::fromStdString(slash == 0 ? std::string("/") : path.substr(0, slash)));
    if (wd < 0) {
        if (errno == ENOSPC || errno == ENOMEM)
            _limit_reached = true;
        return;
    }
    _targets[wd].insert(path.substr(slash + 1));
}

// Removes a watch unless it serves both as a folder of the tree and of a link's target.
void SharedTreeWatcher::_remove_watch(int wd)
{
    if (!_targets.contains(wd))
        ::inotify_rm_watch(_fd, wd);
}


bool SharedTreeWatcher::_watch(const std::string& relative)
{
    if (_limit_reached)
        return false;
    const int wd =
        _add_watch(relative.empty() ? _native_root : _native_root + '/' + QByteArray::fromStdString(relative));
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
        for (const auto& [wd, names] : _targets)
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
        _remove_watch(it->second);
        _paths.erase(it->second);
        it = _watches.erase(it);
    }
}

void SharedTreeWatcher::_forget_all()
{
    _paths.clear();
    _watches.clear();
    _targets.clear();
}

void SharedTreeWatcher::_read_events()
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = sys::read(_fd, buffer, sizeof buffer);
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
    const auto target = _targets.find(wd);
    if (target != _targets.end()) {
        if (mask & IN_IGNORED)
            _targets.erase(target);
        else if (*name != '\0' && target->second.contains(name))
            emit changed();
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
        // for the root, which has no watched parent: a new one is looked for.
        if (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            if (known->second.empty())
                _root_timer.start(root_check_interval);
            emit changed();
        }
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
    if (!_visibility.is_path_visible(relative))
        return;
    // A link made or pointed elsewhere: its target is watched from now on.
    if ((mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        const QByteArray folder = known->second.empty() ? _native_root : _native_root + '/' + QByteArray::fromStdString(known->second);
        const int fd = sys::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        sys::Stat info {};
        if (fd >= 0 && sys::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
            _watch_target(fd, name);
        if (fd >= 0)
            sys::close(fd);
    }
    emit changed();
}

