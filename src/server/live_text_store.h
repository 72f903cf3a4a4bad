#pragma once

#include "server/live_text.h"

#include <QtGlobal>

#include <functional>
#include <optional>

// Where every user's last live text is kept across restarts. The hub hands it each
// new text; storing happens in the background, at most the newest text per user, so
// that the network thread never waits for the database.
class LiveTextStore
{
public:
    virtual ~LiveTextStore() = default;

    // Any thread: `text` is the user's newest; it replaces one not stored yet.
    virtual void store(qint64 user_id, const LiveText& text) = 0;
    // The stored text of a user; nothing when there is none.
    virtual std::optional<StoredText> load(qint64 user_id) = 0;
    // Returns once every text handed over so far is stored.
    virtual void flush() = 0;
    // Writes what is pending and ends the writer; afterwards texts are no longer stored.
    virtual void stop() {}

    // Called on the store's own thread after `text` of `user_id` was stored, with its version.
    std::function<void(qint64 user_id, const LiveText& text)> on_stored;
};
