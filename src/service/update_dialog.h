#pragma once

#include <QDialog>
#include <QJsonValue>

class QHBoxLayout;
class QLabel;
class QPushButton;
class ReleaseNotesView;

// The answer of an update check: a newer version with a way to the download page, or
// the news that this one is the latest.
class UpdateDialog : public QDialog
{
    Q_OBJECT

public:
    UpdateDialog(bool update_available, const QJsonValue& update_info, const QString& theme, QWidget* parent = nullptr);

    // Closes the dialog, then opens the download page in the web browser.
    void handle_open_and_accept();

    QLabel* icon_label = nullptr;
    QLabel* title_label = nullptr;
    QLabel* subtitle_label = nullptr;
    ReleaseNotesView* notes_display = nullptr; // a QTextEdit that loads nothing
    QPushButton* later_button = nullptr;
    QPushButton* open_button = nullptr;
    QPushButton* ok_button = nullptr;
    // The page that "Download Update" opens.
    QString download_url;

private:
    void _setup_for_update_available(const QJsonValue& update_info);
    void _setup_for_no_update();
    void _set_icon(const QString& name, int size);
    QPushButton* _add_button(const QString& text, const char* css_class);

    QString _theme;
    QHBoxLayout* _button_row = nullptr;
};
