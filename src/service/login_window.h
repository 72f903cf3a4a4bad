#pragma once

#include <QJsonObject>
#include <QWidget>

class APIManager;
class KeyDropzone;
class QLabel;

// The first window of every session: a key file dropped or chosen here logs in.
class LoginWindow : public QWidget
{
    Q_OBJECT

public:
    explicit LoginWindow(APIManager* api);

    void handle_key_dropped(const QString& file_path);

    APIManager* api;
    KeyDropzone* key_dropzone;
    QLabel* status_label;

signals:
    void login_successful(const QJsonObject& response);

private:
};
