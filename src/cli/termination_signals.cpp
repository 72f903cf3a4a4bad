#include "cli/termination_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A signal handler can reach nothing but globals; it only writes the signal's number
// to the pipe, which the event loop reads.
volatile std::sig_atomic_t write_end = -1;
struct sigaction previous_int {};
struct sigaction previous_term {};

void on_signal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    if (write_end >= 0 && ::write(write_end, &byte, 1) < 0) {
        // A full pipe holds a signal already.
    }
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    if (::pipe2(_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    write_end = _pipe[1];
    _notifier = new QSocketNotifier(qintptr(_pipe[0]), QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &TerminationSignals::_on_readable);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &previous_int);
    ::sigaction(SIGTERM, &action, &previous_term);
}

TerminationSignals::~TerminationSignals()
{
    if (_pipe[0] < 0)
        return;
    ::sigaction(SIGINT, &previous_int, nullptr);
    ::sigaction(SIGTERM, &previous_term, nullptr);
    write_end = -1;
    delete _notifier;
    ::close(_pipe[0]);
    ::close(_pipe[1]);
}

void TerminationSignals::_on_readable()
{
    unsigned char byte = 0;
    while (::read(_pipe[0], &byte, 1) == 1)
        emit received(byte);
}
