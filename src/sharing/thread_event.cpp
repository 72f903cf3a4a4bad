/*
 * A flag guarded by a mutex; set() wakes all the threads sleeping in wait().
 */
#include "sharing/thread_event.h"

#include <QDeadlineTimer>

void ThreadEvent::set()
{
    const QMutexLocker lock(&_mutex);
    _set = true;
    _changed.wakeAll();
}

void ThreadEvent::clear()
{
    const QMutexLocker lock(&_mutex);
    _set = false;
}

bool ThreadEvent::is_set() const
{
    const QMutexLocker lock(&_mutex);
    return _set;
}

bool ThreadEvent::wait(std::chrono::milliseconds timeout) const
{
    // Fixed once, so that repeated wake-ups in the loop cannot stretch the time-out.
    const QDeadlineTimer deadline(timeout);
    QMutexLocker lock(&_mutex);
    while (!_set) {
        if (!_changed.wait(&_mutex, deadline))
            return _set;
    }
    return true;
}
