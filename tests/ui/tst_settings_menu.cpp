/*
 * Exercises the main window's settings menu from outside: tests trigger its actions or click its
 * button, then look at the window, the application stylesheet and the settings file. Each test
 * starts with an empty settings file, a new project as current directory and a new API manager,
 * and makes its own window only after storing any settings it needs, because the theme is taken up
 * at construction. Modal dialogs and popups block the code that opens them, so whatever answers
 * them is installed before the action is triggered. The stylesheet belongs to the whole
 * application and outlives a window, unlike the rest.
 */
#include "build_settings.h"
#include "ui/settings_file.h"
#include "service/api_manager.h"
#include "service/service_address.h"
#include "support/gui/url_catcher.h"
#include "support/modal_dialog_watcher.h"
#include "support/project_fixture.h"
#include "ui/theme_stylesheets.h"
#include "ui/vantor_zozir_app.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QScreen>
#include <QTimer>

// The settings button's menu and the themes it switches.
class TestSettingsMenu : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void entries_in_order_data();
    void entries_in_order();
    void opens_below_the_button();
    void account_page();
    void logout_asks_first_data();
    void logout_asks_first();
    void first_start_is_light();
    void switching_themes();
    void the_reading_budget_is_a_setting();
    void an_unknown_stored_theme_looks_light_and_stays_stored();
    void the_theme_survives_a_logout();
    void about_dialog_follows_the_theme();

private:
    // The window gets a plain pointer to _api, so it must not outlive it. Tests keep the window in
    // a local variable, which is gone before cleanup() resets _api.
    std::unique_ptr<VantorZozirApp> make_window(const QJsonObject& user = {{QStringLiteral("username"), QStringLiteral("ada")}})
    {
        auto window = std::make_unique<VantorZozirApp>(user, _api.get());
        window->resize(1000, 740);
        window->show();
        return window;
    }
    // Opens the file anew on each call. QSettings objects on one file within a process share their
    // contents, so a test sees what the window has set without waiting for a write to disk.
    // Returning by value works although QSettings cannot be copied, since the result is built
    // directly in the caller.
    static QSettings store() { return QSettings(settings_file::path(), QSettings::IniFormat); }
    // Separators have no text of their own to compare, so they appear as "--" and their positions
    // are checked along with the entries.
    QStringList texts(QMenu* menu) const
    {
        QStringList list;
        for (QAction* action : menu->actions())
            list.append(action->isSeparator() ? QStringLiteral("--") : action->text());
        return list;
    }

    std::unique_ptr<ProjectFixture> _project;
    std::unique_ptr<APIManager> _api;
    QString _saved_cwd;
};

void TestSettingsMenu::initTestCase()
{
    // From here on QStandardPaths answers with test directories in place of the user's own, so
    // this has to precede the first path lookup.
    QStandardPaths::setTestModeEnabled(true);
    _saved_cwd = QDir::currentPath();
}

void TestSettingsMenu::init()
{
    // A theme or budget stored by one test would otherwise decide how the next window starts.
    store().clear();
    _project = std::make_unique<ProjectFixture>();
    QDir::setCurrent(_project->root());
    // The address is on this machine, so the tests depend on no outside service.
    _api = std::make_unique<APIManager>(QStringLiteral("http://127.0.0.1:1/api"));
}

void TestSettingsMenu::cleanup()
{
    _api.reset();
    // The process leaves the project directory before the fixture is released; some systems,
    // Windows among them, refuse to remove a directory that is still current.
    QDir::setCurrent(_saved_cwd);
    _project.reset();
    store().clear();
}

void TestSettingsMenu::entries_in_order_data()
{
    QTest::addColumn<QJsonObject>("user");
    QTest::addColumn<QString>("account");
    QTest::newRow("with a user name") << QJsonObject{{QStringLiteral("username"), QStringLiteral("ada")}}
                                      << QStringLiteral("Vantor One (ada)");
    // A user object without a username falls back to the word "user"; the id is not shown in its
    // place.
    QTest::newRow("without") << QJsonObject{{QStringLiteral("id"), 7}} << QStringLiteral("Vantor One (user)");
}

void TestSettingsMenu::entries_in_order()
{
    QFETCH(QJsonObject, user);
    QFETCH(QString, account);
    const auto window = make_window(user);
    QMenu* menu = window->settings_menu;
    QCOMPARE(texts(menu), (QStringList{account, QStringLiteral("Log out"), QStringLiteral("--"), QStringLiteral("Theme"),
                                       QStringLiteral("Reading Budget\u2026"), QStringLiteral("--"), QStringLiteral("Check for Updates"),
                                       QStringLiteral("Report a Bug"), QStringLiteral("About Vantor Zozir")}));
    QVERIFY(menu->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(menu->windowFlags().testFlag(Qt::Popup));
    QVERIFY(menu->testAttribute(Qt::WA_TranslucentBackground));
    // Separators count as actions: account, log out and the first separator take 0 to 2, which
    // puts Theme at 3.
    QMenu* themes = menu->actions().at(3)->menu();
    QCOMPARE(themes->parent(), menu);
    // A submenu is a popup window of its own, so it needs the attribute as well as its parent
    // menu.
    QVERIFY(themes->testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(themes->actions(), (QList<QAction*>{window->action_light, window->action_dark}));
    // The exclusive group is what unchecks one theme when the other is chosen, so both actions
    // must be in the same one.
    QVERIFY(window->action_light->actionGroup()->isExclusive());
    QCOMPARE(window->action_light->actionGroup(), window->action_dark->actionGroup());
    QCOMPARE(window->action_vantor_one, menu->actions().at(0));
    QCOMPARE(window->action_about, menu->actions().last());
}

void TestSettingsMenu::opens_below_the_button()
{
    const auto window = make_window();
    // Small and at the left, so that the menu fits the test screen and is not moved.
    window->resize(window->minimumSizeHint().width(), 400);
    window->move(0, 0);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QPoint shown_at;
    int right_edge = 0;
    // The position is read straight after the click with no wait between, so the test relies on
    // the click not returning until the menu has closed. The timer fires inside the menu's event
    // loop, notes where it is and closes it; it must be running before the click.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            shown_at = menu->pos();
            right_edge = menu->geometry().right();
            menu->close();
        }
    });
    poll.start(5);
    QTest::mouseClick(window->settings_button, Qt::LeftButton);
    const QPoint below = window->settings_button->mapToGlobal(QPoint(0, window->settings_button->height()));
    QCOMPARE(shown_at.y(), below.y());
    // At the button's left edge, unless that would take it past the screen's right edge.
    const int screen_right = window->screen()->availableGeometry().right();
    // With the screen ending at 799 and a menu 200 wide, a button at 10 has its menu at 10, but
    // one at 700 has it pushed left to 600, where the right edge is 600 + 200 - 1 = 799. A shift
    // to the left counts only if the menu then ends exactly at the screen's edge.
    QVERIFY2(shown_at.x() == below.x() || (shown_at.x() < below.x() && right_edge == screen_right),
             qPrintable(QStringLiteral("%1 for %2, right edge %3 of %4").arg(shown_at.x()).arg(below.x()).arg(right_edge).arg(screen_right)));
}

void TestSettingsMenu::account_page()
{
    // Has to exist before the action is triggered, so that the address is recorded here.
    UrlCatcher catcher;
    const auto window = make_window();
    window->action_vantor_one->trigger();
    // The account page of the service the window talks to.
    const QString account = ServiceAddress::from_api_url(window->api_manager->BACKEND_URL).public_url + QStringLiteral("/account");
    // Comparing the whole list also fails if the page is opened twice.
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl(account)});
}

void TestSettingsMenu::logout_asks_first_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("no") << false;
    QTest::newRow("yes") << true;
}

void TestSettingsMenu::logout_asks_first()
{
    QFETCH(bool, yes);
    const auto window = make_window();
    {
        // The inner block ends this object before the window acts, and its destructor writes the
        // value out.
        QSettings settings = store();
        settings.setValue(QStringLiteral("user_data"), QStringLiteral("{}"));
    }
    QSignalSpy logout(window.get(), &VantorZozirApp::logout_requested);
    // Answers the question while trigger() is still waiting for it; installed any later, nothing
    // would close the dialog.
    ModalDialogWatcher watcher([yes](QDialog* question) { yes ? question->accept() : question->reject(); });
    window->action_logout->trigger();
    QCOMPARE(watcher.title, QStringLiteral("Logout"));
    QCOMPARE(watcher.text, QStringLiteral("Are you sure you want to log out?"));
    // A refusal must change nothing: no signal, the window still open and the user data kept. A
    // yes must do all three: one signal, the window hidden and the data gone.
    QCOMPARE(logout.size(), yes ? 1 : 0);
    QCOMPARE(window->isVisible(), !yes);
    QCOMPARE(store().contains(QStringLiteral("user_data")), !yes);
}

void TestSettingsMenu::first_start_is_light()
{
    const auto window = make_window();
    QCOMPARE(qApp->styleSheet(), application_stylesheet(false));
    QVERIFY(window->action_light->isChecked());
    QVERIFY(!window->action_dark->isChecked());
    // With nothing stored, the window writes the default itself, so the key exists after the first
    // start.
    QCOMPARE(store().value(QStringLiteral("theme")).toString(), QStringLiteral("light"));
    QCOMPARE(window->logo_label->pixmap().height(), 45);
    QVERIFY(!window->settings_button->icon().isNull());
    QCOMPARE(window->settings_button->iconSize(), QSize(24, 24));
}

void TestSettingsMenu::the_reading_budget_is_a_setting()
{
    const auto window = make_window();
    QCOMPARE(window->reading_budget(), TextSize::DEFAULT_BUDGET);
    ModalDialogWatcher chosen([](QDialog* dialog) {
        auto* input = qobject_cast<QInputDialog*>(dialog);
        QVERIFY(input);
        // The dialog has to open on the budget in force, here still the default.
        QCOMPARE(input->intValue(), 400'000);
        input->setIntValue(150'000);
        input->accept();
    });
    window->action_budget->trigger();
    // Without this a dialog that never appeared would leave the checks inside the lambda unrun.
    QVERIFY(chosen.seen);
    QCOMPARE(window->reading_budget(), qint64(150'000));
    // The choice must reach the settings file as well as the window, or it would be lost with the
    // window.
    QCOMPARE(store().value(QStringLiteral("sharing/reading_budget")).toLongLong(), qint64(150'000));
    // Cancelling has to keep the 150,000 chosen before, not return to the default.
    ModalDialogWatcher cancelled([](QDialog* dialog) { dialog->reject(); });
    window->action_budget->trigger();
    QCOMPARE(window->reading_budget(), qint64(150'000));
}

void TestSettingsMenu::switching_themes()
{
    const auto window = make_window();
    // Kept as pixels, so that the dark logo can be shown to differ and the light one to come back
    // exactly.
    const QImage light_logo = window->logo_label->pixmap().toImage();
    window->action_dark->trigger();
    QCOMPARE(qApp->styleSheet(), application_stylesheet(true));
    QVERIFY(window->action_dark->isChecked());
    QVERIFY(!window->action_light->isChecked());
    QCOMPARE(store().value(QStringLiteral("theme")).toString(), QStringLiteral("dark"));
    QVERIFY(window->logo_label->pixmap().toImage() != light_logo);
    QCOMPARE(window->logo_label->pixmap().height(), 45);

    window->action_dark->trigger(); // again: stays dark and checked
    QCOMPARE(qApp->styleSheet(), application_stylesheet(true));
    QVERIFY(window->action_dark->isChecked());

    window->action_light->trigger();
    QCOMPARE(qApp->styleSheet(), application_stylesheet(false));
    QVERIFY(window->action_light->isChecked() && !window->action_dark->isChecked());
    QCOMPARE(window->logo_label->pixmap().toImage(), light_logo);
}

void TestSettingsMenu::an_unknown_stored_theme_looks_light_and_stays_stored()
{
    {
        QSettings settings = store();
        // Stored before the window is made, because the window reads the theme as it starts.
        settings.setValue(QStringLiteral("theme"), QStringLiteral("blue"));
    }
    const auto window = make_window();
    QCOMPARE(qApp->styleSheet(), application_stylesheet(false));
    QVERIFY(window->action_light->isChecked());
    QVERIFY(window->settings_button->icon().isNull()); // there is no settings_icon_blue.svg
    // A missing theme is filled in with "light", but one that is present is left alone even when
    // it is not known.
    QCOMPARE(store().value(QStringLiteral("theme")).toString(), QStringLiteral("blue"));
}

void TestSettingsMenu::the_theme_survives_a_logout()
{
    {
        // The block destroys the first window before the second is made. handle_logout() is called
        // directly, as no watcher is set here to answer the question that the menu action asks.
        const auto first = make_window();
        first->apply_theme(QStringLiteral("dark"));
        first->handle_logout();
    }
    qApp->setStyleSheet(QString()); // as the session loop does before the login window
    QVERIFY(!store().contains(QStringLiteral("user_data")));
    // The application's stylesheet was emptied above, so a dark one can now come only from the
    // theme this window reads back from the store.
    const auto next = make_window();
    QCOMPARE(qApp->styleSheet(), application_stylesheet(true));
    QVERIFY(next->action_dark->isChecked());
}

void TestSettingsMenu::about_dialog_follows_the_theme()
{
    const auto window = make_window();
    window->apply_theme(QStringLiteral("dark"));
    QString theme;
    QString version;
    // The values are copied out while the dialog is open, since it need not exist any more once
    // trigger() returns.
    ModalDialogWatcher watcher([&](QDialog* dialog) {
        theme = dialog->property("theme").toString();
        version = dialog->findChild<QLabel*>(QStringLiteral("aboutVersionLabel"))->text();
        dialog->accept();
    });
    window->action_about->trigger();
    QVERIFY(watcher.seen);
    QCOMPARE(theme, QStringLiteral("dark"));
    // The version is spelled out here, so this line has to change together with the one the dialog
    // shows.
    QCOMPARE(version, QStringLiteral("Version 1.0.6"));
}

QTEST_MAIN(TestSettingsMenu)
#include "tst_settings_menu.moc"
