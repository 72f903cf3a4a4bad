#pragma once

#include "server/live_text_store.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

class ServiceDatabase;
class TextBudget;

// Live texts in the service's SQLite database, written on a thread of their own at a
// lower priority. Texts that arrive within `delay` of each other are written in one
// transaction, only the newest of each user; a batch that took long pushes the next
// one further out (at least four times its length), so that storing takes at most
// about a fifth of a core however fast texts arrive. Whatever is pending is written
// before the store goes away.
class SqliteLiveTextStore : public LiveTextStore
{
public:
    // `reader` serves load() on the calling (network) thread; the writer opens a
    // connection of its own to the same file. While it writes a text, the database
    // holds copies of it: twice its size is charged to `budget`, if given.
    SqliteLiveTextStore(ServiceDatabase& reader, std::chrono::milliseconds delay, TextBudget* budget = nullptr);
    ~SqliteLiveTextStore() override; // stops

    // Writes what is pending and ends the writer; afterwards texts are no longer stored.
    void stop();

    void store(qint64 user_id, const LiveText& text) override;
    std::optional<StoredText> load(qint64 user_id) override;
    void flush() override;

private:
    void _run();
    bool _write(std::map<qint64, LiveText>& batch, ServiceDatabase& db);

    ServiceDatabase& _reader;
    const QString _path;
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
