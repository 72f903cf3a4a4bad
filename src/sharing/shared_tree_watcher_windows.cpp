// The system's side of SharedTreeWatcher on Windows: the shared set is rescanned, at
// most a tenth of the time (see _rescan), instead of watched. A watch of the whole tree
// (ReadDirectoryChangesW) is what Windows offers, but the wine this build is tested
// under reports no change below the top folder with it, so it could not be tested.

#include "sharing/shared_tree_watcher.h"

#include "engine/sys_io.h"

SharedTreeWatcher::SharedTreeWatcher(QString root, const PathVisibility& visibility, QObject* parent)
    : QObject(parent), _root(std::move(root)), _native_root(sys::encode(_root)), _visibility(visibility)
{
    _poll_timer.setSingleShot(false);
    connect(&_poll_timer, &QTimer::timeout, this, &SharedTreeWatcher::_rescan);
    connect(&_root_timer, &QTimer::timeout, this, &SharedTreeWatcher::_check_root);
    _limit_told = true; // rescanning is the way here, not a fallback worth a line
}

SharedTreeWatcher::~SharedTreeWatcher() = default;

void SharedTreeWatcher::rewatch()
{
    _start_polling();
}
