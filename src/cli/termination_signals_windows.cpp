// The Windows half of TerminationSignals: Ctrl+C and Ctrl+Break stand for SIGINT, and
// closing the console, logging off and shutting down for SIGTERM.

#include "cli/termination_signals.h"

#include <QMetaObject>
#include <QPointer>

#include <csignal>
#include <mutex>

#include <windows.h>

namespace {

std::mutex guard;
QPointer<TerminationSignals> receiver;
HANDLE finished = nullptr; // set once the receiver is gone, which is when the program has cleaned up

BOOL WINAPI on_console_event(DWORD event)
{
    int number = SIGINT;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        number = SIGTERM;
    {
        const std::lock_guard lock(guard);
        if (!receiver)
            return FALSE;
        TerminationSignals* target = receiver.data();
        QMetaObject::invokeMethod(target, [target, number] { emit target->received(number); }, Qt::QueuedConnection);
    }
    // Windows ends the process as soon as this returns from a close, a logoff or a
    // shutdown: wait (within the few seconds it grants) until the program is done.
    if (number == SIGTERM)
        ::WaitForSingleObject(finished, 4500);
    return TRUE;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    const std::lock_guard lock(guard);
    receiver = this;
    finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

TerminationSignals::~TerminationSignals()
{
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    const std::lock_guard lock(guard);
    receiver = nullptr;
    ::SetEvent(finished);
}

void TerminationSignals::_on_readable() {}
