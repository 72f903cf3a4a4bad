#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal on the thread that made this object, for
// as long as it lives; the signals' earlier handling comes back when it is destroyed.
// Only one may exist at a time.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signal_number);

private:
    void _on_readable();

    int _pipe[2] = {-1, -1};
    QSocketNotifier* _notifier = nullptr;
};
