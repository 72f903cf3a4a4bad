/*
 * Runs login and main windows in turn, each with its own QApplication::exec() call inside run().
 * The two slots only record what happened, and run() reads those records once exec() has returned
 * to decide whether to go on. The user object from the login response goes to the main window, and
 * both windows use the one API manager.
 */
#include "app/application_controller.h"

#include "service/api_manager.h"
#include "service/login_window.h"
#include "sharing/live_sharing.h"
#include "ui/vantor_zozir_app.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>

ApplicationController::ApplicationController(QApplication* app_, std::unique_ptr<APIManager> api)
    : app(app_), api_manager(api ? std::move(api) : std::make_unique<APIManager>())
{
}

ApplicationController::~ApplicationController() = default;

void ApplicationController::on_login_success(const QJsonObject& response)
{
    login_data = response;
}

void ApplicationController::on_logout()
{
    logout_occurred = true;
}

// The windows of a cycle are destroyed when it ends, so nothing of them (such as a
// pending startup update check) reaches into the next one.
void ApplicationController::run()
{
    for (;;) {
        // Both are cleared each time round: with the last cycle's login_data left in place,
        // closing the next login window would open the main window again.
        login_data = QJsonObject();
        logout_occurred = false;
        LoginWindow login(api_manager.get());
        connect(&login, &LoginWindow::login_successful, this, &ApplicationController::on_login_success);
        app->setStyleSheet(QString());
        app->setPalette(QApplication::style()->standardPalette()); // the theme's ends with its window
        login.show();
        QApplication::exec();
        if (login_data.isEmpty())
            return;

        VantorZozirApp window(login_data.value(QStringLiteral("user")).toObject(), api_manager.get());
        if (max_file_bytes > 0)
            window.live_sharing->max_file_bytes = max_file_bytes;
        window.resize(1000, 740);
        const QRect area = QApplication::primaryScreen()->availableGeometry();
        // For an available area of 1920 x 1040 at the origin, center() is (959, 519), so a 1000 x
        // 740 window goes to (459, 149).
        window.move(area.center().x() - window.width() / 2, area.center().y() - window.height() / 2);
        window.show();
        connect(&window, &VantorZozirApp::logout_requested, this, &ApplicationController::on_logout);
        QApplication::exec();
        if (!logout_occurred)
            return;
    }
}
