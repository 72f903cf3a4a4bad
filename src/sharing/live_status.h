#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

// Where live sharing stands, for the window to show: whether the connection is up,
// since when, when the page last got the shared code, and whether the service refused
// the newest text as too large (it then stays back until a smaller one comes).
struct LiveStatus
{
    enum class State { Off, Connecting, Connected, Reconnecting };

    State state = State::Off;
    QDateTime since;        // when the state began
    QDateTime delivered_at; // when the service last got a whole text; null: not yet
    qint64 refused_size = 0; // the size of the text held back as too large; 0: none

    // Whether the page may not show the shared code as it is now.
    bool out_of_date() const { return state == State::Connecting || state == State::Reconnecting || refused_size > 0; }
    // One sentence for the user, as "Reconnecting since 14:02, the page shows your code as of 14:01."
    QString describe() const;
    // When the page last got the code, as "The page got your code at 14:01."
    QString last_update() const;

    bool operator==(const LiveStatus&) const = default;
};

Q_DECLARE_METATYPE(LiveStatus)
