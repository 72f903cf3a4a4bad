/*
 * Words a live status as sentences for the user. Both public methods take the delivery time
 * through clock_time, so they show it in the same form, and a null time means that nothing was
 * delivered in this session.
 */
#include "sharing/live_status.h"

#include "sharing/byte_size.h"

namespace {

// A time of today as "14:02", of another day with its date.
QString clock_time(const QDateTime& time)
{
    // The conversion comes first, so that "today" is judged by the user's own date and not by that
    // of the stored time zone.
    const QDateTime local = time.toLocalTime();
    if (local.date() == QDate::currentDate())
        return local.toString(QStringLiteral("HH:mm"));
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

QString LiveStatus::last_update() const
{
    if (delivered_at.isNull())
        return QStringLiteral("The page has not got your code from this session yet.");
    return QStringLiteral("The page got your code at %1.").arg(clock_time(delivered_at));
}

QString LiveStatus::describe() const
{
    const QString page = delivered_at.isNull() ? QStringLiteral("the page does not show your code from this session yet")
                                               : QStringLiteral("the page shows your code as of %1").arg(clock_time(delivered_at));
    // A refusal is told before the state is looked at, since even a working connection does not
    // bring the page up to date then.
    if (refused_size > 0) {
        return QStringLiteral("The service refused your shared code as too large (%1), so %2. Share fewer or smaller "
                              "files: it is sent as soon as it fits.")
            .arg(ByteSize::format(refused_size), page);
    }
    switch (state) {
    case State::Connecting:
        return QStringLiteral("Connecting since %1, %2.").arg(clock_time(since), page);
    case State::Reconnecting:
        return QStringLiteral("Reconnecting since %1, %2.").arg(clock_time(since), page);
    case State::Connected:
        return QStringLiteral("Connected, %1.").arg(page);
    case State::Off:
        break;
    }
    return QStringLiteral("Live sharing is off.");
}
