// Opens the main window on the current folder, without a login, for looking at it by
// hand (for example under xvfb-run). Not part of the product. An optional state name
// drives the window there first: modify, preview, success, failure or file-error,
// with the instruction file to use as second argument where one is needed.
#include "service/api_manager.h"
#include "ui/instructions_panel.h"
#include "ui/results_panel.h"
#include "ui/vantor_zozir_app.h"

#include <QApplication>
#include <QJsonObject>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    APIManager api;
    VantorZozirApp window(QJsonObject{{QStringLiteral("username"), QStringLiteral("demo")}}, &api);
    window.resize(1000, 740);
    window.move(QApplication::primaryScreen()->availableGeometry().center() - window.rect().center());
    window.show();

    const QStringList args = QApplication::arguments();
    const QString state = args.value(1);
    const QString file = args.value(2);
    QTimer::singleShot(300, &window, [&] {
        if (state == QLatin1String("modify"))
            window.instructions_panel->switch_mode(state);
        if (state == QLatin1String("preview") || state == QLatin1String("success") || state == QLatin1String("failure") ||
            state == QLatin1String("file-error"))
            window.on_file_dropped(file);
        if (state == QLatin1String("success") || state == QLatin1String("failure"))
            window.action_button->click();
        if (state == QLatin1String("success"))
            window.results_panel->toggle_details();
    });
    return QApplication::exec();
}
