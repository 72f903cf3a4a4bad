#pragma once

#include "service/api_manager.h"

#include <QJsonObject>
#include <QObject>

#include <memory>

class QApplication;

// The session loop: a login window, after a login the main window, after a logout a
// new login window, until a window is closed without a logout.
class ApplicationController : public QObject
{
    Q_OBJECT

public:
    explicit ApplicationController(QApplication* app, std::unique_ptr<APIManager> api_manager = {});
    ~ApplicationController() override;

    void run();
    void on_login_success(const QJsonObject& response);
    void on_logout();

    QApplication* app;
    std::unique_ptr<APIManager> api_manager;
    QJsonObject login_data;
    qint64 max_file_bytes = 0; // for live sharing; 0: its default
    bool logout_occurred = false;
};
