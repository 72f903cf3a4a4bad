#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QSvgWidget;
class QTextEdit;

// The end of every piece of work: success or failure icon, title, summary, roll-back
// and start-over buttons, and the log behind "Show Details".
class ResultsPanel : public QWidget
{
    Q_OBJECT

public:
    explicit ResultsPanel(QWidget* parent = nullptr);

    void set_results(bool success, const QString& title, const QString& summary, const QString& details);
    void show_revert_option(bool show = true);
    void toggle_details();

    QSvgWidget* status_icon;
    QLabel* title_label;
    QLabel* summary_label;
    QPushButton* revert_button;
    QPushButton* start_over_button;
    QPushButton* details_button;
    QTextEdit* details_log;

signals:
    void revertClicked();
    void startOverClicked();
};
