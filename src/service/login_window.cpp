#include "service/login_window.h"

#include "build_settings.h"
#include "engine/engine_error.h"
#include "engine/text_file.h"
#include "service/api_manager.h"
#include "service/key_dropzone.h"
#include "ui/login_stylesheet.h"
#include "ui/resource_lookup.h"

#include <QApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

const QString NO_KEY = QStringLiteral("Key not found in JSON file.");

// Missing, null, false, zero, "", [] and {} all count as no key.
bool is_no_key(const QJsonValue& key)
{
    switch (key.type()) {
    case QJsonValue::Undefined:
    case QJsonValue::Null: return true;
    case QJsonValue::Bool: return !key.toBool();
    case QJsonValue::Double: return key.toDouble() == 0;
    case QJsonValue::String: return key.toString().isEmpty();
    case QJsonValue::Array: return key.toArray().isEmpty();
    case QJsonValue::Object: return key.toObject().isEmpty();
    }
    return true;
}

// A key file holds one short key; anything much larger is not one.
constexpr qint64 MAX_KEY_FILE_BYTES = 1 << 20;

} // namespace

LoginWindow::LoginWindow(APIManager* api_) : QWidget(nullptr), api(api_)
{
    setObjectName(QStringLiteral("loginWindow"));
    setWindowTitle(QStringLiteral("Vantor Zozir - Login"));
    setAttribute(Qt::WA_StyledBackground, true);
    resize(900, 600);
    const QRect screen = (this->screen() ? this->screen() : QApplication::primaryScreen())->geometry();
    move(screen.center().x() - width() / 2, screen.center().y() - height() / 2);

    auto* logo = new QLabel;
    const QPixmap image(resource_path(QStringLiteral("icons/logo.png")));
    if (!image.isNull())
        logo->setPixmap(image.scaledToWidth(250, Qt::SmoothTransformation));
    key_dropzone = new KeyDropzone;
    status_label = new QLabel;
    status_label->setObjectName(QStringLiteral("statusLabel"));
    status_label->setAlignment(Qt::AlignCenter);
    auto* signup = new QLabel(QStringLiteral("Don't have a Vantor Key? <a href=\"%1\" style=\"color: #000; font-weight: bold; "
                                             "text-decoration: none;\">Get a Vantor Key</a>")
                                  .arg(QString::fromLatin1(SIGNUP_PAGE_URL).toHtmlEscaped()));
    signup->setObjectName(QStringLiteral("createKeyLink"));
    signup->setOpenExternalLinks(true);

    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    layout->addWidget(logo, 0, Qt::AlignCenter);
    layout->addSpacing(40);
    layout->addWidget(key_dropzone, 0, Qt::AlignCenter);
    layout->addWidget(status_label, 0, Qt::AlignCenter);
    layout->addWidget(signup, 0, Qt::AlignCenter);
    setStyleSheet(LOGIN_STYLESHEET);

    connect(key_dropzone, &KeyDropzone::fileDropped, this, &LoginWindow::handle_key_dropped);
}

QJsonValue LoginWindow::_read_key(const QString& file_path) const
{
    std::string text;
    try {
        text = text_file::read(file_path, QFileInfo(file_path).fileName(), MAX_KEY_FILE_BYTES);
    } catch (const EngineError& error) {
        throw std::runtime_error(error.message().toStdString());
    }
    if (text.starts_with(text_file::UTF8_BOM)) // a byte-order mark is harmless here
        text.erase(0, text_file::UTF8_BOM.size());
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &parse);
    if (parse.error != QJsonParseError::NoError)
        throw std::runtime_error("The file is not JSON: " + parse.errorString().toStdString() + ".");
    if (!document.isObject())
        throw std::runtime_error("The file holds a JSON array, not an object.");
    const QJsonValue key = document.object().value(QStringLiteral("key"));
    if (is_no_key(key))
        throw std::runtime_error(NO_KEY.toStdString());
    return key;
}

void LoginWindow::handle_key_dropped(const QString& file_path)
{
    status_label->clear();
    key_dropzone->set_loading(true);
    QCoreApplication::processEvents();

    QJsonValue key;
    try {
        key = _read_key(file_path);
    } catch (const std::exception& error) {
        status_label->setText(QStringLiteral("Login Failed: Invalid key file. (%1)").arg(QString::fromStdString(error.what())));
        key_dropzone->set_loading(false);
        return;
    }
    const auto [response, error] = api->login_with_key(key);
    key_dropzone->set_loading(false);
    if (!error.isEmpty()) {
        status_label->setText(QStringLiteral("Login Failed: %1").arg(error));
        return;
    }
    emit login_successful(*response);
    close();
}
