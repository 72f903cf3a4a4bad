#pragma once

#include "server/service_database.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// The database work of the service's network thread, done on threads of their own:
// each worker holds its own connection, takes calls in order, and hands each result
// back through `deliver` (which posts it to the network thread). The network thread
// never waits on the database, nor on a name lookup or a connect: a frozen database
// holds up the workers alone. The queue is bounded; a call it cannot take is refused
// at once, and the caller answers "try again".
class DatabasePool
{
public:
    using Deliver = std::function<void(std::function<void()>)>;

    // `deliver` runs on a worker: it must hand the function to the network thread.
    DatabasePool(QString address, int workers, std::size_t max_queue, Deliver deliver);
    ~DatabasePool(); // stops; a worker stuck in the database is waited for

    // Opens every worker's connection; the first error otherwise.
    std::optional<QString> start();

    // Runs `work` on a worker and `done` with its result on the network thread; false,
    // and neither runs, when the queue is full or the pool stopped.
    template <class T>
    bool call(std::function<T(ServiceDatabase&)> work, std::function<void(T)> done)
    {
        return _submit([work = std::move(work), done = std::move(done), state = _state](ServiceDatabase& db) mutable {
            auto result = std::make_shared<T>(work(db));
            state->deliver_to_network([done = std::move(done), result]() mutable { done(std::move(*result)); });
        });
    }

    // Stops taking calls, drops those waiting, and waits for the workers at most
    // `wait`; true when all of them ended. Results no longer reach the network thread.
    bool stop(std::chrono::milliseconds wait);

    std::size_t queued() const;

private:
    using Job = std::function<void(ServiceDatabase&)>;
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Job> jobs;
        bool stopping = false;
        int running = 0; // workers whose thread has not ended
        int opened = 0;
        std::optional<QString> open_error;
        Deliver deliver;
        void deliver_to_network(std::function<void()> result);
    };
    bool _submit(Job job);
    static void _work(std::shared_ptr<State> state, QString address);

    const QString _address;
    const int _workers;
    const std::size_t _max_queue;
    std::shared_ptr<State> _state;
    std::vector<std::thread> _threads;
};
