#pragma once

#include "server/live_text.h"
#include "server/pg_connection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

// Hears, on a thread of its own, what the other service instances on the same
// PostgreSQL database announce: new live texts ("<user>:<version>:<instance>"), pages
// to close ("close:<user>:<instance>") and read receipts
// ("read:<user>:<id>:<time>:<instance>"). The newest text of each user watched here is
// fetched once per burst of announcements, since pages never need the texts in between.
// When the database goes away it connects again at growing intervals (up to 8 s),
// listens again and fetches the newest text of every watched user, so that nothing
// announced meanwhile is missed.
class PgLiveListener
{
public:
    PgLiveListener(std::string uri, std::string instance);
    ~PgLiveListener(); // stops
    PgLiveListener(const PgLiveListener&) = delete;
    PgLiveListener& operator=(const PgLiveListener&) = delete;

    // Starts listening; set the callbacks first.
    void start();
    // Stops listening, waiting at most `wait` for the thread (which may be inside a
    // database call); false when it has not ended: it then ends with the process.
    bool stop(std::chrono::milliseconds wait = std::chrono::hours(24));

    // Any thread: fetch the texts of `user_id` (pages watch the user here), or stop.
    void watch(qint64 user_id);
    void unwatch(qint64 user_id);
    // Whether the listener is connected and listening.
    bool listening() const { return _listening; }

    // On the listener's thread: the newest text of a watched user, with its version.
    std::function<void(qint64 user_id, LiveText text)> on_text;
    // On the listener's thread: makes the bytes of a fetched text, charged to whatever
    // holds the service's memory to account (TextBudget::keep); uncharged when unset.
    std::function<TextBytes(Bytes&&)> keep;
    // On the listener's thread: another instance asked to close the user's pages.
    std::function<void(qint64 user_id)> on_close_pages;
    // On the listener's thread: a reader at another instance fetched the text `id`.
    std::function<void(qint64 user_id, std::string id, std::string at)> on_read;

private:
    void _run();
    bool _connect();
    // Reads the announcements received so far: texts into `wanted` (the newest version
    // per user), closes straight to on_close_pages.
    void _take_announcements(std::map<qint64, qint64>& wanted);
    // Hands on the newest text of each of `users` still watched.
    void _fetch(const std::set<qint64>& users);
    // Waits until the socket (when >= 0) is readable, `pause` has passed, or stop() is asked.
    void _wait(int socket, int pause_ms);

    const std::string _uri;
    const std::string _instance;
    PgConnection _pg;
    int _wake = -1; // an eventfd that stop() writes to
    std::atomic<bool> _stopping{false};
    std::atomic<bool> _listening{false};
    std::mutex _mutex;
    std::set<qint64> _watched;
    std::map<qint64, qint64> _fetched; // the newest version fetched per watched user
    std::mutex _end_mutex;
    std::condition_variable _end_changed;
    bool _ended = false;
    std::thread _thread;
};
