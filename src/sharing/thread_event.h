#pragma once

#include <QMutex>
#include <QWaitCondition>

#include <chrono>

// A flag that one thread sets and clears and others can wait for, with a time-out.
class ThreadEvent
{
public:
    void set();
    void clear();
    bool is_set() const;
    // True as soon as the flag is set; false when `timeout` passed without it.
    bool wait(std::chrono::milliseconds timeout) const;

private:
    mutable QMutex _mutex;
    mutable QWaitCondition _changed;
    bool _set = false;
};
