#pragma once

#include "server/live_text_store.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class ServiceDatabase;
class TextBudget;

// Live texts in the service's database, written on a thread of their own at a lower
// priority. Texts that arrive within `delay` of each other are written in one
// transaction, only the newest of each user. With SQLite, a batch that took long pushes
// the next one further out (at least four times its length), so that storing takes at
// most about a fifth of a core however fast texts arrive; PostgreSQL does the work in
// its own processes, and there each text is stored (and announced to the other
// instances) as soon as the one before is. Texts that could not be written are tried
// again, at least a second later. Whatever is pending is written before the store goes
// away.
class DatabaseLiveTextStore : public LiveTextStore
{
public:
    // `reader` serves load() on the calling (network) thread; the writer opens a
    // connection of its own to the same database. While it writes a text, the database
    // holds copies of it: twice its size is charged to `budget`, if given. `announcer`
    // names this instance in PostgreSQL's announcements of new texts.
    DatabaseLiveTextStore(ServiceDatabase& reader, std::chrono::milliseconds delay, TextBudget* budget = nullptr,
                          std::string announcer = {});
    ~DatabaseLiveTextStore() override; // stops

    void stop() override;

    void store(qint64 user_id, const LiveText& text) override;
    std::optional<StoredText> load(qint64 user_id) override;
    void flush() override;

private:
    void _run();
    bool _write(std::map<qint64, LiveText>& batch, ServiceDatabase& db);

    ServiceDatabase& _reader;
    const QString _address;
    const bool _throttled;
    const std::string _announcer;
    const std::chrono::milliseconds _delay;
    TextBudget* _budget;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::map<qint64, LiveText> _pending; // the newest text per user not written yet
    std::size_t _writing = 0;            // texts of the batch being written
    bool _flush_asked = false;
    bool _stopping = false;
    std::thread _thread;
};
