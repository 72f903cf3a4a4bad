#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

// Log lines written on a thread of their own, so that whoever logs never waits for the
// output: a terminal that is scrolled back, a pipe that nobody reads. At most
// `capacity` lines wait; while the output is that far behind, new lines are dropped and
// counted, and once it moves again one line says how many were lost.
class AsyncLog
{
public:
    using Sink = std::function<void(const QString& line)>;

    explicit AsyncLog(Sink sink, std::size_t capacity = 10'000);
    // Writes what waits for at most a second; a sink that is stuck then is left to the
    // end of the process.
    ~AsyncLog();
    AsyncLog(const AsyncLog&) = delete;
    AsyncLog& operator=(const AsyncLog&) = delete;

    // Any thread; never waits for the output.
    void write(QString line);
    // Where lines go from now on; any thread.
    void set_sink(Sink sink);
    // Waits at most `wait` until every line written before the call has gone out.
    bool flush(std::chrono::milliseconds wait);

private:
    struct State;
    static void _run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> _state; // shared with the thread, which may outlive this
};
