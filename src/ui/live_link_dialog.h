#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

// Shows the user's live page address, ready to copy and hand to the AI.
class LiveLinkDialog : public QDialog
{
    Q_OBJECT

public:
    LiveLinkDialog(const QString& link_url, const QString& theme, QWidget* parent = nullptr);

    void copy_link_to_clipboard();

    QString link_url;
    QLineEdit* link_input = nullptr;
    QPushButton* copy_button = nullptr;
};
