/*
 * Shows the login page and turns a dropped key file into a login. The drop zone's fileDropped
 * signal leads to handle_key_dropped, which has KeyFile do the login. A failure is written to the
 * status label and the window stays open for another try; a success is announced with
 * login_successful and closes the window.
 */
#include "service/login_window.h"

#include "service/api_manager.h"
#include "service/key_dropzone.h"
#include "service/key_file.h"
#include "widgets/login_stylesheet.h"
#include "widgets/resource_lookup.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <stdexcept>


LoginWindow::LoginWindow(APIManager* api_) : QWidget(nullptr), api(api_)
{
    setObjectName(QStringLiteral("loginWindow"));
    setWindowTitle(QStringLiteral("Vantor Zozir - Login"));
    // Without this attribute a QWidget subclass does not paint the background its style sheet
    // gives it.
    setAttribute(Qt::WA_StyledBackground, true);
    resize(900, 600);
    // Falls back to the primary screen when the widget has none. On a 1920 by 1080 screen at the
    // origin the centre is (959, 539), so a window of 900 by 600 goes to (509, 239).
    const QRect screen = (this->screen() ? this->screen() : QApplication::primaryScreen())->geometry();
    move(screen.center().x() - width() / 2, screen.center().y() - height() / 2);

    auto* logo = new QLabel;
    const QPixmap image(resource_path(QStringLiteral("icons/logo.png")));
    if (!image.isNull())
        logo->setPixmap(image.scaledToWidth(250, Qt::SmoothTransformation));
    key_dropzone = new KeyDropzone;
    status_label = new QLabel;
    status_label->setTextFormat(Qt::PlainText); // it shows the service's error texts
    status_label->setObjectName(QStringLiteral("statusLabel"));
    status_label->setAlignment(Qt::AlignCenter);
    // The address is escaped because it lands inside an HTML attribute, where a quote would end
    // the value.
    auto* signup = new QLabel(QStringLiteral("Don't have a Vantor Key? <a href=\"%1\" style=\"color: #000; font-weight: bold; "
                                             "text-decoration: none;\">Get a Vantor Key</a>")
                                  .arg(api->address.signup_page.toHtmlEscaped()));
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

void LoginWindow::handle_key_dropped(const QString& file_path)
{
    status_label->clear();
    key_dropzone->set_loading(true);
    // Lets the cleared status and the loading text be painted before the login call starts.
    QCoreApplication::processEvents();

    const auto [response, error] = KeyFile::login(*api, file_path);
    // Reset before the result is looked at, so that both outcomes leave the drop zone idle.
    key_dropzone->set_loading(false);
    if (!response) {
        status_label->setText(error);
        return;
    }
    // Emitted before close(), so that directly connected receivers can open the next window first:
    // by default Qt ends the application when its last window closes.
    emit login_successful(*response);
    close();
}
