#pragma once

#include "server/live_text_store.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class DatabasePool;
class ServiceDatabase;
class TextBudget;

// Live texts in the service's database, written on a thread of their own. Texts that arrive within `delay` of each other are written in one
// transaction, only the newest of each user. With SQLite, a batch that took long pushes
// the next one further out (at least four times its length), so that storing takes at
// most about a fifth of a core however fast texts arrive; PostgreSQL does the work in
// its own processes, and there each text is stored (and announced to the other
// instances) as soon as the one before is.
//
// One user's text never holds back another's: a batch the database refuses is written
// again one text at a time, and a text refused on its own is dropped, with one log line
// and word to its publisher. While the database cannot be reached, the texts wait and
// the writer tries again after a pause that grows from one second to thirty.
class DatabaseLiveTextStore : public LiveTextStore
{
public:
    // The writer opens a connection of its own to `address`; `pool` serves load(). While
    // it writes a text, the database holds copies of it: twice its size is charged to
    // `budget`, if given. `announcer` names this instance in PostgreSQL's announcements
    // of new texts.
    // Texts are written in transactions of about `chunk_bytes`.
    DatabaseLiveTextStore(QString address, DatabasePool& pool, std::chrono::milliseconds delay,
                          TextBudget* budget = nullptr, std::string announcer = {}, std::size_t chunk_bytes = 16u << 20);
    ~DatabaseLiveTextStore() override; // stops, waiting as long as the writer needs

    void store(qint64 user_id, const LiveText& text) override;
    void load(qint64 user_id, qint64 known_version, Loaded done) override;
    bool flush(std::chrono::milliseconds wait) override;

    // Writes what is pending and ends the writer; afterwards texts are no longer stored.
    // It goes on while the writer makes progress, for at most `wait`, and gives up once
    // `stalled` passes without a text stored (a database that cannot take them) or the
    // database cannot be reached. Returns how many texts were left unstored; `stuck`
    // tells whether the writer is still inside a database call (the process must then
    // end without destroying the store).
    std::size_t stop(std::chrono::milliseconds wait, bool* stuck = nullptr,
                     std::chrono::milliseconds stalled = std::chrono::milliseconds(2000));

    // Called on the writer before each transaction; tests slow the writer down with it.
    std::function<void()> before_write;

    // Where the store's one line per dropped text goes; standard error unless replaced.
    std::function<void(const QString&)> log;

private:
    enum class Written { All, Unavailable };
    void _run();
    Written _write(std::map<qint64, LiveText>& batch, ServiceDatabase& db);
    Written _write_each(std::vector<std::pair<qint64, LiveText>>& chunk, std::map<qint64, LiveText>& batch,
                        ServiceDatabase& db);
    void _stored(const std::vector<std::pair<qint64, LiveText>>& texts);

    const QString _address;
    DatabasePool& _pool;
    const bool _throttled;
    const std::string _announcer;
    const std::chrono::milliseconds _delay;
    const std::size_t _chunk_bytes;
    TextBudget* _budget;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::map<qint64, LiveText> _pending; // the newest text per user not written yet
    std::size_t _writing = 0;            // texts of the batch being written
    std::chrono::steady_clock::time_point _progress_at; // when a text was last stored
    bool _flush_asked = false;
    std::atomic<bool> _given_up{false}; // a stop no longer waits for the writer
    bool _stopping = false;
    bool _ended = false;
    std::thread _thread;
};
