#include "sharing/shared_tree_watcher.h"

#include "engine/sys_io.h"
#include "sharing/path_visibility.h"
#include "sharing/shared_tree_walk.h"

#include <QElapsedTimer>

namespace {

// FNV-1a, enough to tell one scan of the shared files from the next.
void mix(std::size_t& hash, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
}

} // namespace

// The project folder went away: once a folder stands at its path again, watch that.
void SharedTreeWatcher::_check_root()
{
    sys::Stat root {};
    if (sys::stat(_native_root.constData(), &root) != 0 || !S_ISDIR(root.st_mode) ||
        std::pair(root.st_dev, root.st_ino) == _root_identity)
        return;
    rewatch();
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
    SharedTreeWalk::walk(_root, _visibility, {}, [&hash](int folder, const char* name, const std::string& relative, bool) {
        sys::Stat info {};
        if (sys::fstatat(folder, name, &info, 0) != 0)
            return;
        mix(hash, relative.data(), relative.size() + 1);
        const std::int64_t facts[] = {std::int64_t(info.st_ino), std::int64_t(info.st_size),
                                      std::int64_t(info.st_mtim.tv_sec), std::int64_t(info.st_mtim.tv_nsec),
                                      std::int64_t(info.st_ctim.tv_sec), std::int64_t(info.st_ctim.tv_nsec)};
        mix(hash, facts, sizeof facts);
    });
    return hash;
}
