// Opens the main window on the current folder, without a login, for looking at it
// by hand (for example under xvfb-run). Not part of the product.
#include "service/api_manager.h"
#include "ui/vantor_zozir_app.h"

#include <QApplication>
#include <QJsonObject>
#include <QScreen>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    APIManager api;
    VantorZozirApp window(QJsonObject{{QStringLiteral("username"), QStringLiteral("demo")}}, &api);
    window.resize(1000, 740);
    window.move(QApplication::primaryScreen()->availableGeometry().center() - window.rect().center());
    window.show();
    return QApplication::exec();
}
