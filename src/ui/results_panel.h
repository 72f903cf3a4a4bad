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

    // Clears the report; set one after with `set_report`.
    void set_results(bool success, const QString& title, const QString& summary, const QString& details);
    // The report for the AI that "Copy Report" puts on the clipboard; empty hides it.
    void set_report(const QString& report);
    const QString& report() const { return _report; }
    void show_revert_option(bool show = true);
    void toggle_details();

    QSvgWidget* status_icon;
    QLabel* title_label;
    QLabel* summary_label;
    QPushButton* revert_button;
    QPushButton* start_over_button;
    QPushButton* details_button;
    QPushButton* copy_report_button;
    QTextEdit* details_log;

    // An SVG icon whose colours, in the dark theme, are lightened until they stand out
    // at 3:1 from the button's background (its hover colour, the lighter one).
    static QIcon themed_icon(const QString& svg_path, bool dark);

signals:
    void revertClicked();
    void startOverClicked();

protected:
    void changeEvent(QEvent* event) override;

private:
    void _apply_theme();

    QString _report;
    bool _dark = false;
};
