#pragma once

#include <QMenu>

class QAction;

// The menu behind the header's settings button: the account, logout, the theme, the
// update check, the issue report and the about dialog. The main window connects its
// actions.
class SettingsMenu : public QMenu
{
    Q_OBJECT

public:
    SettingsMenu(const QString& user_name, QWidget* parent = nullptr);

    QAction* action_vantor_one = nullptr;
    QAction* action_logout = nullptr;
    QAction* action_light = nullptr;
    QAction* action_dark = nullptr;
    QAction* action_budget = nullptr;
    QAction* action_update = nullptr;
    QAction* action_report_bug = nullptr;
    QAction* action_about = nullptr;
};
