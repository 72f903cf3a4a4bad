/*
 * Creates the menu's entries in its constructor and keeps their actions for the owner to connect.
 */
#include "ui/settings_menu.h"

#include <QActionGroup>

SettingsMenu::SettingsMenu(const QString& user_name, QWidget* parent) : QMenu(parent)
{
    // Without a frame and with a translucent background, the rounded corners from the style sheet
    // show no square behind them.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    action_vantor_one = addAction(QStringLiteral("Vantor One (%1)").arg(user_name));
    action_logout = addAction(QStringLiteral("Log out"));
    addSeparator();
    QMenu* theme_menu = addMenu(QStringLiteral("Theme"));
    theme_menu->setAttribute(Qt::WA_TranslucentBackground);
    auto* themes = new QActionGroup(this);
    // Checking one theme unchecks the other, so the code that switches themes sets only one of
    // them.
    themes->setExclusive(true);
    action_light = theme_menu->addAction(QStringLiteral("Light"));
    action_dark = theme_menu->addAction(QStringLiteral("Dark"));
    for (QAction* action : {action_light, action_dark}) {
        action->setCheckable(true);
        themes->addAction(action);
    }
    action_budget = addAction(QStringLiteral("Reading Budget\u2026"));
    addSeparator();
    action_update = addAction(QStringLiteral("Check for Updates"));
    action_report_bug = addAction(QStringLiteral("Report a Bug"));
    action_about = addAction(QStringLiteral("About Vantor Zozir"));
}
