#pragma once

#include "server/db_result.h"
#include "server/live_text.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>

// Where every user's last live text is kept across restarts. The hub hands it each
// new text; storing happens in the background, at most the newest text per user, so
// that the network thread never waits for the database.
class LiveTextStore
{
public:
    using Loaded = std::function<void(DbResult<LiveText> text)>;

    virtual ~LiveTextStore() = default;

    // Any thread: `text` is the user's newest; it replaces one not stored yet.
    virtual void store(qint64 user_id, const LiveText& text) = 0;
    // Network thread: reads the user's stored text, then calls `done` with it (not
    // found when there is none) on the network thread. When its version is
    // `known_version` (0: none), the text is not read: `done` gets it without bytes.
    virtual void load(qint64 user_id, qint64 known_version, Loaded done) = 0;
    // Returns once every text handed over so far is stored or dropped, or `wait` has
    // passed: false then.
    virtual bool flush(std::chrono::milliseconds wait) = 0;

    // Called on the store's own thread after `text` of `user_id` was stored, with its version.
    std::function<void(qint64 user_id, const LiveText& text)> on_stored;
    // Called on the store's own thread when the database refused the user's `text` and it
    // was dropped; `reason` is for the user.
    std::function<void(qint64 user_id, const TextBytes& text, const QString& reason)> on_refused;
};
