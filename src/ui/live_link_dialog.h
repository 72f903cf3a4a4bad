#pragma once

#include "sharing/live_status.h"
#include "sharing/text_size.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// Shows the user's live page address, ready to copy and hand to the AI.
class LiveLinkDialog : public QDialog
{
    Q_OBJECT

public:
    LiveLinkDialog(const QString& link_url, const QString& theme, QWidget* parent = nullptr);

    void copy_link_to_clipboard();
    // Says when the page last got the code; the window keeps it current while open.
    void set_status(const LiveStatus& status);
    // Says how big the shared text is, and when it is over `budget` characters, that
    // most assistants will not read it whole, naming the largest files.
    void set_size(const TextSize& size, qint64 budget);

    QString link_url;
    QLabel* status_label = nullptr;
    QLabel* size_label = nullptr;
    QLabel* budget_label = nullptr;
    QLineEdit* link_input = nullptr;
    QPushButton* copy_button = nullptr;

private:
    void _show_size();

    TextSize _size;
    qint64 _budget = 0;
    bool _waiting = false; // the page holds older code than the shared text
};
