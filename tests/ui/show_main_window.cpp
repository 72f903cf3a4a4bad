#include "engine/snapshot_store.h"
// Opens the main window on the current folder, without a login, for looking at it by
// hand (for example under xvfb-run). Not part of the product. An optional state name
// drives the window there first: modify, preview, running, success, failure,
// file-error (the instruction file to use as second argument where one is needed),
// paste, paste-run (a chat answer in the file given, pasted, and run),
// or one of its dialogs: menu, link, update, up-to-date, bug, about, question, info,
// file-dialog, folder-dialog, or live: shares the whole folder and switches Live on
// with the session token in ZOZIR_DEMO_TOKEN (the service from --service or
// ZOZIR_SERVICE_URL), as after a login.
// "--dark" anywhere switches to the dark theme first, "--min" makes the window as
// small as it lets itself be made. The link dialog shows the size of
// the combined text in the file ZOZIR_DEMO_TEXT, if set.
#include "service/api_manager.h"
#include <QClipboard>
#include <QGuiApplication>
#include "service/service_address.h"
#include "service/bug_report_dialog.h"
#include "service/update_dialog.h"
#include "sharing/text_size.h"
#include "ui/about_dialog.h"
#include "widgets/custom_info_box.h"
#include "widgets/custom_message_box.h"
#include "ui/instructions_panel.h"
#include "ui/live_link_dialog.h"
#include "ui/results_panel.h"
#include "ui/vantor_zozir_app.h"

#include <QApplication>
#include <QFile>
#include <QDir>
#include <QFileDialog>
#include <QJsonObject>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeView>

namespace {

void show_dialog(VantorZozirApp& window, const QString& state)
{
    const QString theme = window.current_theme();
    const QJsonObject update{{QStringLiteral("version"), QStringLiteral("1.1.0")},
                             {QStringLiteral("notes"), QStringLiteral("## What's new\n\n- Faster previews\n- A dark "
                                                                      "theme for every dialog\n- Fixes for `zozir pack`\n\n"
                                                                      "[All changes](https://example.org/changes)")}};
    std::unique_ptr<QDialog> dialog;
    if (state == QLatin1String("link")) {
        auto link = std::make_unique<LiveLinkDialog>(window.live_page_url(), theme, &window);
        // The page's size as Live would give it: a combined text in ZOZIR_DEMO_TEXT.
        QFile text(qEnvironmentVariable("ZOZIR_DEMO_TEXT"));
        if (!text.fileName().isEmpty() && text.open(QIODevice::ReadOnly))
            link->set_size(TextSize::of(text.readAll()), window.reading_budget());
        dialog = std::move(link);
    }
    else if (state == QLatin1String("update"))
        dialog = std::make_unique<UpdateDialog>(true, update, theme, &window);
    else if (state == QLatin1String("up-to-date"))
        dialog = std::make_unique<UpdateDialog>(false, QJsonObject(), theme, &window);
    else if (state == QLatin1String("bug"))
        dialog = std::make_unique<BugReportDialog>(window.api_manager, &window);
    else if (state == QLatin1String("about"))
        dialog = std::make_unique<AboutDialog>(theme, &window);
    else if (state == QLatin1String("question"))
        dialog = std::make_unique<CustomMessageBox>(QStringLiteral("Logout"),
                                                    QStringLiteral("Are you sure you want to log out?"), &window);
    else if (state == QLatin1String("info"))
        dialog = std::make_unique<CustomInfoBox>(QStringLiteral("Update Check Failed"),
                                                 APIManager::CONNECTION_ERROR, &window);
    if (dialog)
        dialog->exec();
    // The file dialogs as the drop area and the folder chooser open them; without a
    // platform theme (as under xvfb) these are Qt's own widget dialogs.
    if (state == QLatin1String("file-dialog"))
        QFileDialog::getOpenFileName(&window, QStringLiteral("Select JSON"), QDir::homePath(), QStringLiteral("*.json"));
    else if (state == QLatin1String("folder-dialog"))
        QFileDialog::getExistingDirectory(&window, QStringLiteral("Choose the project folder"), QDir::homePath());
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    APIManager api(ServiceAddress::from_base_url(qEnvironmentVariable("ZOZIR_SERVICE_URL", QStringLiteral("http://127.0.0.1:8765"))).value());
    api.session_token = qEnvironmentVariable("ZOZIR_DEMO_TOKEN");
    VantorZozirApp window(QJsonObject{{QStringLiteral("username"), QStringLiteral("demo")}}, &api);
    window.resize(1000, 740);
    window.move(QApplication::primaryScreen()->availableGeometry().center() - window.rect().center());
    window.show();

    QStringList args = QApplication::arguments();
    if (args.removeAll(QStringLiteral("--dark")) > 0)
        window.apply_theme(QStringLiteral("dark"));
    if (args.removeAll(QStringLiteral("--min")) > 0) // the smallest the window lets itself be made
        window.resize(window.minimumSize().expandedTo(window.minimumSizeHint()));
    const QString state = args.value(1);
    const QString file = args.value(2);
    QTimer::singleShot(300, &window, [&] {
        if (state == QLatin1String("modify"))
            window.instructions_panel->switch_mode(state);
        if (state == QLatin1String("preview") || state == QLatin1String("running") ||
            state == QLatin1String("success") || state == QLatin1String("failure") ||
            state == QLatin1String("file-error"))
            window.on_file_dropped(file);
        // A whole chat answer from the file, as if pasted; "paste-run" runs it too.
        if (state == QLatin1String("paste") || state == QLatin1String("paste-run")) {
            QFile answer(file);
            if (answer.open(QIODevice::ReadOnly))
                QGuiApplication::clipboard()->setText(QString::fromUtf8(answer.readAll()));
            window.paste_answer();
            if (state == QLatin1String("paste-run"))
                window.action_button->click();
        }
        if (state == QLatin1String("running")) {
            window.action_button->setEnabled(false);
            window.action_button->setText(QStringLiteral("Running..."));
        }
        if (state == QLatin1String("success") || state == QLatin1String("failure"))
            window.action_button->click();
        if (state == QLatin1String("success"))
            window.results_panel->toggle_details();
        if (state == QLatin1String("live")) {
            window.visibility.toggle(QStringLiteral("."));
            window.tree_view->viewport()->update();
            window.live_button->click();
        }
        if (state == QLatin1String("menu"))
            window.show_settings_menu();
        // notes.txt in the project: the AI read it, the plan was dropped, then a save in
        // the editor moved its lines before "Confirm and Run".
        if (state == QLatin1String("files-changed")) {
            QFile notes(QStringLiteral("notes.txt"));
            notes.open(QIODevice::ReadOnly);
            const QByteArray read = notes.readAll();
            notes.close();
            SnapshotStore store(QDir::currentPath());
            store.begin();
            store.add_file(QStringLiteral("notes.txt"), read);
            store.mark_read(store.commit(read), QDateTime::currentDateTimeUtc());
            window.on_file_dropped(file);
            notes.open(QIODevice::WriteOnly);
            notes.write("a line saved at the top\n" + read);
            notes.close();
            window.action_button->click();
        }
        // The run, then the user edits the line it added, then the roll-back.
        if (state == QLatin1String("revert-refused")) {
            window.on_file_dropped(file);
            window.action_button->click();
            QFile notes(QStringLiteral("notes.txt"));
            notes.open(QIODevice::ReadOnly);
            QByteArray text = notes.readAll();
            notes.close();
            text.replace("added by the AI", "added by the AI, then edited by me");
            notes.open(QIODevice::WriteOnly);
            notes.write(text);
            notes.close();
            window.results_panel->revert_button->click();
            window.results_panel->toggle_details();
        }
        show_dialog(window, state);
    });
    return QApplication::exec();
}
