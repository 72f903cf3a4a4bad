/*
 * Runs the controller's cycle of login and main window without a user. A script of steps is queued
 * first, then run() blocks in its event loops while a timer polls for the expected window and acts
 * on it. The steps leave their findings in locals and in a list, which are compared once run() has
 * returned.
 */
#include "app/application_controller.h"
#include "ui/settings_file.h"
#include "service/api_manager.h"
#include "service/login_window.h"
#include "ui/vantor_zozir_app.h"

#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <functional>

// The session loop, driven from inside its own event loops: every step waits for the
// window it expects, acts on it, and the loop's answer is checked afterwards.
class TestApplicationController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void closing_the_login_window_ends_the_loop();
    void login_logout_login_close();

private:
    // Runs `steps` one after the other, each once the previous one has returned true.
    void script(QList<std::function<bool()>> steps);
    template <class Window>
    static Window* shown();
    // Filled by the steps as they run, so one comparison checks both what happened and in which
    // order.
    QStringList _events;
};

void TestApplicationController::initTestCase()
{
    // Qt's standard locations now point to test folders instead of the user's own.
    QStandardPaths::setTestModeEnabled(true);
}

template <class Window>
Window* TestApplicationController::shown()
{
    // Invisible windows are skipped: one that is closed but not yet deleted may still be in this
    // list.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<Window*>(widget); window && window->isVisible())
            return window;
    }
    return nullptr;
}

void TestApplicationController::script(QList<std::function<bool()>> steps)
{
    auto* timer = new QTimer(this);
    auto remaining = std::make_shared<QList<std::function<bool()>>>(std::move(steps));
    // Each tick tries only the first step; false means its window is not there yet, and the step
    // is tried again on a later tick. The shared pointer keeps the list alive after script()
    // returns.
    connect(timer, &QTimer::timeout, this, [timer, remaining] {
        if (remaining->isEmpty()) {
            timer->deleteLater();
            return;
        }
        if (remaining->first()())
            remaining->removeFirst();
    });
    timer->start(10);
}

void TestApplicationController::closing_the_login_window_ends_the_loop()
{
    ApplicationController controller(qApp, std::make_unique<APIManager>(QStringLiteral("http://127.0.0.1:9/api")));
    // Must be queued before run(), which blocks until the session loop ends.
    script({[] {
        auto* login = shown<LoginWindow>();
        if (login)
            login->close();
        return login != nullptr;
    }});
    controller.run();
    QVERIFY(controller.login_data.isEmpty());
    QVERIFY(!shown<VantorZozirApp>());
}

void TestApplicationController::login_logout_login_close()
{
    QSettings settings(settings_file::path(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("theme"), QStringLiteral("dark"));
    settings.setValue(QStringLiteral("user_data"), QStringLiteral("{\"username\":\"ada\"}"));
    settings.sync();

    ApplicationController controller(qApp, std::make_unique<APIManager>(QStringLiteral("http://127.0.0.1:9/api")));
    LoginWindow* first_login = nullptr;
    QRect main_geometry;
    // Not empty, so that the comparison with an empty string fails if the last step never ran.
    QString second_style_sheet = QStringLiteral("unset");
    script({
        [&] {
            first_login = shown<LoginWindow>();
            if (!first_login)
                return false;
            // Marks this window object. A new one lacks the property, which then reads as false;
            // comparing addresses could mislead, as memory may be reused.
            first_login->setProperty("first_cycle", true);
            emit first_login->login_successful(QJsonObject{{QStringLiteral("token"), QStringLiteral("t")},
                                                           {QStringLiteral("user"), QJsonObject{{QStringLiteral("username"), QStringLiteral("ada")}}}});
            first_login->close();
            return true;
        },
        [&] {
            auto* window = shown<VantorZozirApp>();
            if (!window)
                return false;
            main_geometry = QRect(window->pos(), window->size()); // pos(): where move() put the frame
            _events.append(QStringLiteral("main window for ") + window->user_data.value(QStringLiteral("username")).toString());
            qApp->setStyleSheet(QStringLiteral("QWidget { color: red; }")); // as a theme would
            window->handle_logout();
            return true;
        },
        [&] {
            auto* login = shown<LoginWindow>();
            if (!login)
                return false;
            _events.append(login->property("first_cycle").toBool() ? QStringLiteral("same login window")
                                                                   : QStringLiteral("new login window"));
            second_style_sheet = qApp->styleSheet();
            login->close();
            return true;
        },
    });
    controller.run();

    QCOMPARE(_events, QStringList({QStringLiteral("main window for ada"), QStringLiteral("new login window")}));
    QCOMPARE(second_style_sheet, QString());
    QVERIFY(controller.login_data.isEmpty());
    QCOMPARE(main_geometry.size(), QSize(1000, 740));
    const QRect area = QApplication::primaryScreen()->availableGeometry();
    // Half of 1000 by 740 is 500 by 370. An available area of 1920 by 1080 at the origin has its
    // centre at (959, 539), so the window belongs at (459, 169).
    QCOMPARE(main_geometry.topLeft(), QPoint(area.center().x() - 500, area.center().y() - 370));
    settings.sync();
    // Logging out drops the stored user but must leave the theme alone.
    QVERIFY(!settings.contains(QStringLiteral("user_data")));
    QCOMPARE(settings.value(QStringLiteral("theme")).toString(), QStringLiteral("dark"));
}

QTEST_MAIN(TestApplicationController)
#include "tst_application_controller.moc"
