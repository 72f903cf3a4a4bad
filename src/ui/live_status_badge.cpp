/*
 * Keeps a small clickable label and the Live button's tooltip in line with the sharing status.
 * show_status() does all updates, and the badge starts hidden with the idle tip until it is
 * called.
 */
#include "ui/live_status_badge.h"

#include <QMouseEvent>
#include <QPushButton>

LiveStatusBadge::LiveStatusBadge(QPushButton* live_button, QWidget* parent) : QLabel(parent), _live_button(live_button)
{
    setObjectName(QStringLiteral("liveStatusBadge"));
    setCursor(Qt::PointingHandCursor);
    hide();
    _live_button->setToolTip(IDLE_TIP);
}

void LiveStatusBadge::show_status(const LiveStatus& status)
{
    if (status.state == LiveStatus::State::Off) {
        hide();
        _live_button->setToolTip(IDLE_TIP);
        return;
    }
    _live_button->setToolTip(status.describe());
    setToolTip(status.describe());
    // A refused size wins over the state, so a refused text reads "Too large" even while
    // connecting.
    setText(status.refused_size > 0                          ? QStringLiteral("Too large")
            : status.state == LiveStatus::State::Connecting ? QStringLiteral("Connecting")
                                                            : QStringLiteral("Offline"));
    setVisible(status.out_of_date());
}

void LiveStatusBadge::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing outside the badge cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}
