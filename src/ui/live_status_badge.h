#pragma once

#include "sharing/live_status.h"

#include <QLabel>

class QPushButton;

// Beside the Live button while the page may be out of date: a word ("Offline",
// "Connecting", "Too large"), and a sentence in its tooltip and the Live button's
// ("Reconnecting since 14:02, the page shows your code as of 14:01.").
class LiveStatusBadge : public QLabel
{
    Q_OBJECT

public:
    LiveStatusBadge(QPushButton* live_button, QWidget* parent = nullptr);

    void show_status(const LiveStatus& status);

    static inline const QString IDLE_TIP = QStringLiteral("Toggle live code synchronization with the server");

signals:
    // A click on the badge; the window shows the link dialog with the page's state.
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPushButton* _live_button;
};
