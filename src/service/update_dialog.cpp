/*
 * Shows the outcome of an update check in one of two forms. The constructor builds the parts they
 * share, then one of the two setup methods fills in the icon, the texts and the buttons, and only
 * then is the size fixed. With an update, the release notes appear if there are any, and a button
 * leads to the download page; without one, there is a single button to close the dialog.
 */
#include "service/update_dialog.h"

#include "build_settings.h"
#include "service/service_address.h"
#include "service/release_notes_view.h"
#include "service/update_check.h"
#include "widgets/dialog_button.h"
#include "widgets/resource_lookup.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

UpdateDialog::UpdateDialog(bool update_available, const QJsonValue& update_info, const QString& theme, QWidget* parent)
    : QDialog(parent), download_url(ServiceAddress::built_in().download_page), _theme(theme)
{
    setObjectName(QStringLiteral("updateDialog"));
    setWindowTitle(QStringLiteral("Check for Updates"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(25, 20, 25, 20);
    layout->setSpacing(12);
    layout->setAlignment(Qt::AlignTop);

    icon_label = new QLabel;
    icon_label->setObjectName(QStringLiteral("dialogIcon"));
    icon_label->setAlignment(Qt::AlignCenter);
    title_label = new QLabel;
    title_label->setObjectName(QStringLiteral("dialogTitle"));
    title_label->setAlignment(Qt::AlignCenter);
    title_label->setWordWrap(true);
    subtitle_label = new QLabel;
    subtitle_label->setObjectName(QStringLiteral("dialogSubtitle"));
    subtitle_label->setAlignment(Qt::AlignCenter);
    subtitle_label->setWordWrap(true);
    // Set explicitly because both setup methods put bold tags in this text.
    subtitle_label->setTextFormat(Qt::RichText);
    notes_display = new ReleaseNotesView;
    notes_display->setObjectName(QStringLiteral("notesDisplay"));
    notes_display->setReadOnly(true);
    // A hidden widget takes no room in the layout, so the dialog stays small unless there are
    // notes to show.
    notes_display->hide();
    // The casts are needed because a braced list in a range loop must hold elements of one type.
    for (QWidget* widget : {static_cast<QWidget*>(icon_label), static_cast<QWidget*>(title_label),
                            static_cast<QWidget*>(subtitle_label), static_cast<QWidget*>(notes_display)})
        layout->addWidget(widget);
    layout->addStretch();

    // The row must exist before a setup method runs, because _add_button() puts its buttons there.
    // The stretch at its start pushes them to the right.
    _button_row = new QHBoxLayout;
    _button_row->setContentsMargins(0, 10, 0, 0);
    _button_row->addStretch();
    layout->addLayout(_button_row);

    if (update_available)
        _setup_for_update_available(update_info);
    else
        _setup_for_no_update();

    // Done after the setup, so that the height allows for the texts, the notes and the buttons of
    // the chosen form.
    setFixedWidth(480);
    adjustSize();
    setFixedSize(size());
}

// Buttons stand from left to right in the order of the calls.
QPushButton* UpdateDialog::_add_button(const QString& text, const char* css_class)
{
    QPushButton* button = make_dialog_button(text, css_class);
    _button_row->addWidget(button);
    return button;
}

void UpdateDialog::_set_icon(const QString& name, int size)
{
    const QPixmap icon(resource_path(QStringLiteral("icons/") + name));
    // An icon that can't be loaded leaves the label empty.
    if (!icon.isNull())
        icon_label->setPixmap(icon.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void UpdateDialog::_setup_for_update_available(const QJsonValue& update_info)
{
    // Any theme name other than exactly "dark" gets the light icon and link colour.
    const bool dark = _theme == QLatin1String("dark");
    _set_icon(dark ? QStringLiteral("download_dark.svg") : QStringLiteral("download_light.svg"), 64);
    title_label->setText(QStringLiteral("A New Update is Available!"));
    // The version comes from the service and the label shows rich text, so it is escaped to keep
    // its characters from being read as tags.
    subtitle_label->setText(QStringLiteral("Version <b>%1</b> is available. Click below to go to the download page.")
                                .arg(UpdateCheck::version(update_info).toHtmlEscaped()));
    const QString notes = UpdateCheck::notes(update_info);
    // Trimming serves the test alone: the notes are passed on unchanged, since leading blanks can
    // matter in Markdown.
    if (!notes.trimmed().isEmpty()) {
        notes_display->set_notes(notes, dark ? QColor(0x8a, 0xb4, 0xf8) : QColor(0x1a, 0x73, 0xe8));
        notes_display->show();
    }
    later_button = _add_button(QStringLiteral("Later"), "dialogSecondaryButton");
    open_button = _add_button(QStringLiteral("Open Download Page"), "dialogActionButton");
    // The default button is the one that Enter presses in a dialog.
    open_button->setDefault(true);
    open_button->setFocus();
    connect(later_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(open_button, &QPushButton::clicked, this, &UpdateDialog::handle_open_and_accept);
}

// Sets ok_button only; later_button and open_button stay null in this form, as ok_button does in
// the other.
void UpdateDialog::_setup_for_no_update()
{
    const bool dark = _theme == QLatin1String("dark");
    _set_icon(dark ? QStringLiteral("checkmark_dark.svg") : QStringLiteral("checkmark_light.svg"), 56);
    title_label->setText(QStringLiteral("You're Up to Date!"));
    subtitle_label->setText(QStringLiteral("Vantor Zozir <b>%1</b> is the latest version available.")
                                .arg(QLatin1String(CURRENT_APP_VERSION)));
    ok_button = _add_button(QStringLiteral("OK"), "dialogActionButton");
    ok_button->setDefault(true);
    connect(ok_button, &QPushButton::clicked, this, &QDialog::accept);
}

void UpdateDialog::handle_open_and_accept()
{
    accept();
    QDesktopServices::openUrl(QUrl(download_url));
}
