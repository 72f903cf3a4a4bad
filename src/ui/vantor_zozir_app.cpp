/*
 * Assembles the main window and drives its work: loading and running instruction files, sharing
 * the project's text live, and account and settings matters. A dropped or pasted file goes through
 * the session to the preview, from there through run_instructions to the results page, and
 * revert_changes sends the last backup the same way. The session, the visibility rules and the
 * live sharing are state that many methods use, and reset_state brings the window back to its
 * start page. Dialogs run nested event loops and a run processes events, so flags such as _running
 * hold back what must not start meanwhile.
 */
#include "ui/vantor_zozir_app.h"

#include "engine/engine_error.h"
#include "engine/snapshot_store.h"
#include "build_settings.h"
#include "service/api_manager.h"
#include "service/bug_report_dialog.h"
#include "service/update_check.h"
#include "service/update_dialog.h"
#include "sharing/live_sharing.h"
#include "ui/drift_dialog.h"
#include "ui/live_status_badge.h"
#include "ui/settings_file.h"
#include "ui/settings_menu.h"
#include "ui/instruction_choice_dialog.h"
#include "ui/secret_findings_dialog.h"
#include "ui/about_dialog.h"
#include "ui/change_preview_panel.h"
#include "ui/explorer_pane.h"
#include "ui/file_explorer_delegate.h"
#include "widgets/custom_info_box.h"
#include "widgets/custom_message_box.h"
#include "ui/instructions_panel.h"
#include "ui/live_link_dialog.h"
#include "widgets/resource_lookup.h"
#include "ui/results_panel.h"
#include "ui/theme_stylesheets.h"
#include "sharing/run_report.h"
#include "engine/instruction_file.h"
#include "engine/backup_file.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QDateTime>
#include <QGuiApplication>
#include <QClipboard>
#include <QKeySequence>
#include <QShortcut>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QInputDialog>
#include <QLocale>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Hands freed heap pages back to the system. malloc_trim exists only in glibc, so on other
// platforms this does nothing.
void release_free_memory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace

// Members are initialised in the order of their declaration, not of this list. root_path has to be
// declared before what is built from it, and _snapshots before _session, which takes its raw
// pointer and must not outlive it.
VantorZozirApp::VantorZozirApp(const QJsonObject& user_data_, APIManager* api_manager_, QWidget* parent)
    : QWidget(parent), settings(std::make_unique<QSettings>(settings_file::path(), QSettings::IniFormat)),
      api_manager(api_manager_), user_data(user_data_), root_path(QDir::currentPath()),
      live_sharing(new LiveSharing(root_path, visibility, this)),
      _snapshots(std::make_unique<SnapshotStore>(root_path)), _session(root_path, _snapshots.get())
{
    // The user's cache may lie inside the project (a project in $HOME): it is never shared.
    visibility.keep_out(root_path, _snapshots->folder());
    // The folder above the snapshot folder is kept out as well, so what lies beside the snapshots
    // is not shared either.
    visibility.keep_out(root_path, QFileInfo(_snapshots->folder()).absolutePath());
    _session.runner().remove_leftover_temp_files();
    // Direct: the question comes before anything the refresh's caller shows next.
    connect(live_sharing, &LiveSharing::secrets_found, this, &VantorZozirApp::ask_about_secrets);
    // Creates the tree view, the badge and the buttons, so it has to come before the connections
    // below and before load_settings, which applies the theme to them.
    init_ui();
    connect(live_sharing, &LiveSharing::flagged_paths_changed, tree_view->viewport(), qOverload<>(&QWidget::update));
    connect(live_sharing, &LiveSharing::status_changed, live_status_badge, &LiveStatusBadge::show_status);
    connect(live_sharing, &LiveSharing::handed_over, this, [this](const QByteArray& text) { shared_size = TextSize::of(text); });
    load_settings();
    // Ctrl+V anywhere in the window: the AI's answer, straight from the chat.
    auto* paste = new QShortcut(QKeySequence::Paste, this);
    connect(paste, &QShortcut::activated, this, &VantorZozirApp::paste_answer);
    // A stored function, so the way of choosing can be replaced. It returns an index into the
    // blocks, or nothing when the dialog is cancelled or closed without a chosen row.
    choose_instruction_file = [this](const std::vector<InstructionAnswer::Block>& blocks) -> std::optional<std::size_t> {
        InstructionChoiceDialog dialog(blocks, this);
        if (dialog.exec() != QDialog::Accepted || dialog.chosen() < 0)
            return std::nullopt;
        return std::size_t(dialog.chosen());
    };
    // Tied to the window: a window that is gone by then checks nothing.
    QTimer::singleShot(2000, this, &VantorZozirApp::check_for_updates_on_startup);
}

VantorZozirApp::~VantorZozirApp()
{
    // live_sharing is a child object, so Qt deletes it only after this class's own members, such
    // as the visibility it was given, are gone. Stopping it here ends its work while they still
    // exist.
    live_sharing->stop();
}

void VantorZozirApp::init_ui()
{
    setWindowTitle(QStringLiteral("Vantor Zozir"));
    setObjectName(QStringLiteral("main_window"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(create_header());

    auto* body = new QWidget;
    auto* body_layout = new QHBoxLayout(body);
    body_layout->setContentsMargins(0, 0, 0, 0);
    // One pixel of the window's background shows between the panes as a dividing line.
    body_layout->setSpacing(1);
    body_layout->addWidget(create_left_pane(), 1);
    body_layout->addWidget(create_right_pane(), 2);
    layout->addWidget(body);

    // Comes last because it touches the panels and buttons that create_right_pane makes.
    reset_state();
}

QWidget* VantorZozirApp::create_header()
{
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("header"));
    header->setFixedHeight(70);
    header->setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QHBoxLayout(header);
    layout->addSpacing(20);
    logo_label = new QLabel;
    logo_label->setObjectName(QStringLiteral("headerLogo"));
    layout->addWidget(logo_label);
    layout->addStretch(1);
    settings_button = new QPushButton;
    settings_button->setObjectName(QStringLiteral("settingsButton"));
    settings_button->setFixedSize(40, 40);
    settings_button->setCursor(Qt::PointingHandCursor);
    connect(settings_button, &QPushButton::clicked, this, &VantorZozirApp::show_settings_menu);
    layout->addWidget(settings_button);
    _create_settings_menu();
    return header;
}

void VantorZozirApp::_create_settings_menu()
{
    // Without a username the menu shows "user". A value that is there is turned into text whatever
    // its type, so a number 7 shows as "7".
    const QJsonValue username = user_data.value(QStringLiteral("username"));
    auto* menu = new SettingsMenu(username.isUndefined() ? QStringLiteral("user") : username.toVariant().toString(), this);
    settings_menu = menu;
    action_vantor_one = menu->action_vantor_one;
    action_logout = menu->action_logout;
    action_light = menu->action_light;
    action_dark = menu->action_dark;
    action_budget = menu->action_budget;
    action_update = menu->action_update;
    action_report_bug = menu->action_report_bug;
    action_about = menu->action_about;
    connect(action_vantor_one, &QAction::triggered, this, &VantorZozirApp::open_vantor_one_profile);
    connect(action_logout, &QAction::triggered, this, &VantorZozirApp::confirm_and_logout);
    connect(action_light, &QAction::triggered, this, [this] { apply_theme(QStringLiteral("light")); });
    connect(action_dark, &QAction::triggered, this, [this] { apply_theme(QStringLiteral("dark")); });
    connect(action_budget, &QAction::triggered, this, &VantorZozirApp::choose_reading_budget);
    connect(action_update, &QAction::triggered, this, &VantorZozirApp::check_for_updates);
    connect(action_report_bug, &QAction::triggered, this, &VantorZozirApp::report_bug);
    connect(action_about, &QAction::triggered, this, &VantorZozirApp::show_about_dialog);
}

void VantorZozirApp::show_settings_menu()
{
    settings_menu->exec(settings_button->mapToGlobal(QPoint(0, settings_button->height())));
}

void VantorZozirApp::open_vantor_one_profile()
{
    QDesktopServices::openUrl(QUrl(api_manager->address.account_page));
}

void VantorZozirApp::confirm_and_logout()
{
    CustomMessageBox question(QStringLiteral("Logout"), QStringLiteral("Are you sure you want to log out?"), this);
    if (question.exec() == QDialog::Accepted)
        handle_logout();
}

void VantorZozirApp::show_about_dialog()
{
    AboutDialog dialog(current_theme(), this);
    dialog.exec();
}

QString VantorZozirApp::current_theme() const
{
    // Gives the stored name as it is, or "light" when none is stored; it can be a name other than
    // the two in the menu.
    return settings->value(QStringLiteral("theme"), QStringLiteral("light")).toString();
}

// Silent unless there is an update, and without blocking the window: the answer
// arrives later, and not at all once the window is gone.
void VantorZozirApp::check_for_updates_on_startup()
{
    api_manager->check_for_updates_async(this, [this](const std::optional<QJsonValue>& response, const QString&) {
        // A failed check has no response and is dropped without a message. An answer that arrives
        // after a manual check is dropped too, since that sets _startup_update_done.
        if (_startup_update_done || !response ||
            !UpdateCheck::is_update_available(*response, QLatin1String(CURRENT_APP_VERSION)))
            return;
        _startup_update = *response;
        _show_startup_update_when_idle();
    });
}

// The answer comes unasked: it waits until the window is idle (no dialog or menu open,
// no run going on), so that it never opens over another window, where a key meant for
// that one would act on it.
void VantorZozirApp::_show_startup_update_when_idle()
{
    if (_startup_update_done || !_startup_update)
        return;
    if (_running || QApplication::activeModalWidget() || QApplication::activePopupWidget()) {
        // Each try books at most one more, and the first test ends the chain once a manual check
        // has cleared the stored answer.
        QTimer::singleShot(IDLE_RETRY, this, &VantorZozirApp::_show_startup_update_when_idle);
        return;
    }
    // Set before the dialog opens, since exec runs an event loop in which this method could be
    // entered again. The exchange empties the stored answer while passing it on.
    _startup_update_done = true;
    UpdateDialog dialog(true, *std::exchange(_startup_update, std::nullopt), current_theme(), this);
    dialog.download_url = api_manager->address.download_page;
    dialog.exec();
}

void VantorZozirApp::check_for_updates()
{
    // Asked for now: a startup answer still to come or waiting is not shown as well.
    _startup_update_done = true;
    _startup_update.reset();
    const auto [response, error] = api_manager->check_for_updates();
    if (!response) {
        CustomInfoBox box(QStringLiteral("Update Check Failed"), error, this);
        box.exec();
        return;
    }
    // A check the user asked for also opens the dialog when there is nothing new, unlike the one
    // at startup.
    const bool available = UpdateCheck::is_update_available(*response, QLatin1String(CURRENT_APP_VERSION));
    UpdateDialog dialog(available, *response, current_theme(), this);
    dialog.download_url = api_manager->address.download_page;
    dialog.exec();
}

void VantorZozirApp::report_bug()
{
    BugReportDialog dialog(api_manager, this);
    dialog.exec();
}

QWidget* VantorZozirApp::create_left_pane()
{
    auto* pane = new ExplorerPane(root_path);
    live_button = pane->live_button;
    live_status_badge = pane->live_status_badge;
    fs_model = pane->fs_model;
    tree_view = pane->tree_view;
    tree_view->setItemDelegate(new FileExplorerDelegate(this, tree_view));
    // toggled also fires when code changes the button, so handle_live_toggle runs again when it
    // switches Live back off itself.
    connect(live_button, &QPushButton::toggled, this, &VantorZozirApp::handle_live_toggle);
    // The link can be seen again while Live is on, without switching it off and on.
    live_button->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(live_button, &QPushButton::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        QAction* show = menu.addAction(QStringLiteral("Show Live Link..."));
        show->setEnabled(live_button->isChecked());
        if (menu.exec(live_button->mapToGlobal(at)) == show)
            show_link_dialog();
    });
    connect(live_status_badge, &LiveStatusBadge::clicked, this, [this] {
        if (live_button->isChecked())
            show_link_dialog();
    });
    connect(tree_view, &QTreeView::clicked, this, &VantorZozirApp::on_tree_view_clicked);
    return pane;
}

QWidget* VantorZozirApp::create_right_pane()
{
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("rightPane"));
    pane->setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(20, 20, 20, 30);
    layout->setSpacing(20);

    main_stack = new QStackedWidget;
    instructions_panel = new InstructionsPanel(this);
    preview_panel = new ChangePreviewPanel;
    results_panel = new ResultsPanel;
    // Only one of the three pages shows at a time, and take_answer tells from the current one
    // whether something would be lost.
    main_stack->addWidget(instructions_panel);
    main_stack->addWidget(preview_panel);
    main_stack->addWidget(results_panel);
    layout->addWidget(main_stack, 1);

    auto* bar = new QWidget;
    auto* bar_layout = new QHBoxLayout(bar);
    bar_layout->setContentsMargins(0, 10, 0, 0);
    bar_layout->addStretch();
    cancel_button = new QPushButton(QStringLiteral("Cancel"));
    cancel_button->setObjectName(QStringLiteral("cancelButton"));
    cancel_button->setCursor(Qt::PointingHandCursor);
    action_button = new QPushButton(QStringLiteral("Confirm and Run"));
    action_button->setObjectName(QStringLiteral("runButton"));
    action_button->setCursor(Qt::PointingHandCursor);
    bar_layout->addWidget(cancel_button);
    bar_layout->addWidget(action_button);
    layout->addWidget(bar);

    connect(instructions_panel, &InstructionsPanel::fileDropped, this, &VantorZozirApp::on_file_dropped);
    connect(instructions_panel, &InstructionsPanel::pasteAnswerClicked, this, &VantorZozirApp::paste_answer);
    connect(instructions_panel, &InstructionsPanel::answerDropped, this, &VantorZozirApp::take_answer);
    connect(instructions_panel, &InstructionsPanel::copyInstructionsClicked, this, &VantorZozirApp::copy_ai_instructions);
    connect(results_panel, &ResultsPanel::revertClicked, this, &VantorZozirApp::revert_changes);
    connect(results_panel, &ResultsPanel::startOverClicked, this, &VantorZozirApp::reset_state);
    connect(cancel_button, &QPushButton::clicked, this, &VantorZozirApp::reset_state);
    // The lambda drops the bool that clicked carries; passed straight on, it would land in
    // is_revert.
    connect(action_button, &QPushButton::clicked, this, [this] { run_instructions(); });
    return pane;
}

void VantorZozirApp::copy_ai_instructions()
{
    instructions_panel->copy_ai_instructions();
}

// Drops the loaded instructions, the session and the file name and shows the start page. Start
// over, Cancel and each new load go through here, so a load does not mix with the one before.
void VantorZozirApp::reset_state()
{
    results_panel->show_revert_option(false);
    results_panel->start_over_button->hide();
    preview_panel->clear_preview();
    main_stack->setCurrentWidget(instructions_panel);
    action_button->hide();
    cancel_button->hide();
    _session.reset();
    json_file_path.clear();
    const bool held_instructions = !instructions_cache.empty();
    instructions_cache = {};
    // A large preview leaves many megabytes of freed memory with the allocator, which
    // would keep it for the next load; give it back to the system once the views have
    // let go of their rows too.
    if (held_instructions)
        QTimer::singleShot(0, this, &release_free_memory);
}

// Loads the file, looks for actions that would fail, and shows the preview, in that order, because
// the preview displays what the session found. An exception on the way ends on the results page
// with a report.
void VantorZozirApp::on_file_dropped(const QString& path)
{
    reset_state();
    json_file_path = path;
    const QString name = QFileInfo(path).fileName();
    try {
        _session.load(path);
        instructions_cache = _session.actions();
        _session.find_failures();
        const int count = preview_panel->populate_from_instructions(instructions_cache, name, &_session.drift(), _session.ignored());
        main_stack->setCurrentWidget(preview_panel);
        action_button->setText(QStringLiteral("Confirm and Run (%1 Changes)").arg(count));
        action_button->setEnabled(true);
        action_button->show();
        cancel_button->show();
    } catch (const std::exception& error) {
        // A load can fail halfway, so the session and the preview are emptied; otherwise parts of
        // a file that was refused would stay behind.
        _session.reset();
        instructions_cache = {};
        preview_panel->clear_preview();
        const auto* engine_error = dynamic_cast<const EngineError*>(&error);
        // An EngineError carries its own message. Running out of memory gets a plain sentence, as
        // its what() text would tell the user little, and other exceptions are shown by what().
        const QString message = engine_error ? engine_error->message()
                                : dynamic_cast<const std::bad_alloc*>(&error)
                                    ? QStringLiteral("There is not enough memory to show these instructions.")
                                    : QString::fromUtf8(error.what());
        results_panel->set_results(
            false, QStringLiteral("File Error"), QStringLiteral("Could not process %1").arg(name),
            QStringLiteral("Could not read or parse the file. Please ensure it is a valid JSON file.\n\nDetails: %1")
                .arg(message));
        results_panel->set_report(RunReport::of_load(name, message));
        main_stack->setCurrentWidget(results_panel);
        action_button->hide();
        cancel_button->hide();
    }
}

void VantorZozirApp::paste_answer()
{
    take_answer(QGuiApplication::clipboard()->text());
}

void VantorZozirApp::take_answer(const QString& text)
{
    // A run lets events through, so a paste can arrive in the middle of one.
    if (_running)
        return;
    // A preview or a run's results (with its roll-back) are not thrown away by a stray
    // paste: one without an instruction file changes nothing, one with a file asks.
    const bool showing = main_stack->currentWidget() != instructions_panel;
    // The result is UTF-8, so the size below counts bytes, as the limit does, and not characters:
    // an é counts as 2.
    const std::string answer = text.toStdString();
    if (answer.size() > std::size_t(MAX_INSTRUCTION_FILE_BYTES)) {
        _answer_not_used(showing, QStringLiteral("The answer is larger than an instruction file may be (%1 MiB).")
                                      .arg(MAX_INSTRUCTION_FILE_BYTES >> 20));
        return;
    }
    const InstructionAnswer found = InstructionAnswer::find(answer);
    // The other kinds hold nothing that can be loaded, so their message is shown and the question
    // about replacing is not asked.
    if (found.kind != InstructionAnswer::Kind::AsIs && found.kind != InstructionAnswer::Kind::Found &&
        found.kind != InstructionAnswer::Kind::Several) {
        _answer_not_used(showing, found.message());
        return;
    }
    if (showing && !_replace_what_is_shown())
        return;
    // Stays 0 when there is just one instruction file; the user chooses only among several.
    std::size_t chosen = 0;
    if (found.kind == InstructionAnswer::Kind::Several) {
        const std::optional<std::size_t> choice = choose_instruction_file(found.blocks);
        if (!choice)
            return; // cancelled: what the window shows stays
        chosen = *choice;
    }
    // The view owns no text. answer and found both live to the end of this method, which covers
    // each use of it.
    const std::string_view json = found.json(chosen);
    try {
        load_instruction_text(json); // nothing is kept that would not load
        on_file_dropped(BackupFile::keep_answer(root_path, json, QDateTime::currentDateTime()));
    } catch (const EngineError& error) {
        _show_answer_error(error.message());
    }
}

void VantorZozirApp::_answer_not_used(bool showing, const QString& message)
{
    // On the start page nothing can be lost, so the reason gets the whole results page. Otherwise
    // the page stays and a tip shows the reason for 5 seconds.
    if (!showing) {
        _show_answer_error(message);
        return;
    }
    const QString note = QStringLiteral("Nothing changed: the clipboard holds no instruction file to use.\n%1").arg(message);
    QToolTip::showText(main_stack->mapToGlobal(main_stack->rect().center()), note, main_stack, {}, 5000);
    emit answer_not_used(note);
}

bool VantorZozirApp::_replace_what_is_shown()
{
    QString text = main_stack->currentWidget() == preview_panel
                       ? QStringLiteral("The clipboard holds an instruction file. Show it in place of the preview?")
                       : QStringLiteral("The clipboard holds an instruction file. Show it in place of these results?");
    // isHidden asks about the button alone, whereas isVisible would also be false whenever
    // something around it is hidden. A shown button means that a run can still be rolled back, so
    // the text says how to do that after this page is gone.
    if (!results_panel->revert_button->isHidden() && !_session.last_backup_file().isEmpty())
        text += QStringLiteral(" The last run stays applied; to roll it back later, run: zozir revert %1")
                    .arg(_session.last_backup_file());
    CustomMessageBox question(QStringLiteral("Use the Pasted Answer?"), text, this);
    return question.exec() == QDialog::Accepted;
}

void VantorZozirApp::_show_answer_error(const QString& message)
{
    reset_state();
    preview_panel->clear_preview();
    // The reason is what the user acts on ("ask the AI to continue"): it is on the page.
    results_panel->set_results(false, QStringLiteral("Answer Error"),
                               QStringLiteral("Could not use the pasted answer.\n%1").arg(message), message);
    results_panel->set_report(RunReport::of_load(QStringLiteral("your last answer"), message));
    main_stack->setCurrentWidget(results_panel);
    action_button->hide();
    cancel_button->hide();
}

void VantorZozirApp::_show_outcome(const RunOutcome& outcome)
{
    // This also hides the roll-back button and clears the report, so callers set those two
    // afterwards.
    results_panel->set_results(outcome.success, outcome.title, outcome.summary, outcome.details);
    main_stack->setCurrentWidget(results_panel);
}

std::optional<ApplySession::Numbers> VantorZozirApp::_ask_about_drift()
{
    // When the session has nothing to ask, the moved line numbers are used without a dialog. An
    // empty result stands for a cancelled run.
    if (!_session.asks())
        return ApplySession::Numbers::Moved;
    // For a conflict, a report the user can hand back to the AI from the dialog.
    QString report;
    if (_session.drift().has_conflicts()) {
        // Nothing has run: this outcome only gives RunReport the text it needs. Without conflicts
        // the report stays empty.
        const RunOutcome refused(false, QStringLiteral("Not Run"),
                                 QStringLiteral("The AI's lines meet changes made since it read the files."),
                                 _session.drift_lines(ApplySession::Numbers::Moved).join(QLatin1Char('\n')), false);
        report = RunReport::of_run(_session.name(), refused, root_path, _session.ignored());
    }
    DriftDialog dialog(_session.drift(), this, report);
    switch (dialog.exec()) {
    case DriftDialog::RunMoved:
        return ApplySession::Numbers::Moved;
    case DriftDialog::RunAsWritten:
        return ApplySession::Numbers::AsWritten;
    default:
        return std::nullopt;
    }
}

// Runs the previewed instructions, or rolls the last run back when is_revert is set, which skips
// both the recheck and the question about moved lines. Both ways share the hooks, the outcome page
// and finalize_run.
void VantorZozirApp::run_instructions(bool is_revert, const ActionList& instructions)
{
    // The lines were checked when the file came; a save in the editor since may have
    // moved them. What runs is what the user saw: when the check changed, the preview
    // shows the new one and the user is asked again.
    if (!is_revert && _session.recheck()) {
        _session.find_failures();
        preview_panel->populate_from_instructions(instructions_cache, _session.name(), &_session.drift(),
                                                  _session.ignored());
        CustomInfoBox box(QStringLiteral("Files Changed"),
                          QStringLiteral("The files changed since the preview was made, so their lines were checked "
                                         "again. Look at the preview once more, then run."),
                          this);
        box.exec();
        return;
    }
    std::optional<ApplySession::Numbers> numbers = ApplySession::Numbers::Moved;
    if (!is_revert && !(numbers = _ask_about_drift()))
        return; // cancelled: the preview stays
    // Remembered because the run may change the working directory; finalize_run restores it.
    const QString previous = QDir::currentPath();
    ChangeRunner::Hooks hooks; // the running state drawn once; a completed run refreshes the page
    hooks.running = [this, is_revert] {
        if (!is_revert) {
            action_button->setEnabled(false);
            action_button->setText(QStringLiteral("Running..."));
        }
        cancel_button->hide();
        // Draws the changed buttons before the run blocks the window. It also lets input in, which
        // is why _running is set before the run starts.
        QCoreApplication::processEvents();
    };
    hooks.completed = [this] {
        update_live_code();
        return live_button->isChecked();
    };
    _running = true;
    // A revert is guarded like a run: the backup's lines are checked against what the
    // user changed since the run (the list read for the button is not run as it is).
    Q_UNUSED(instructions);
    // last_backup_file may be relative to the project, so it is resolved against root_path; an
    // absolute path passes through filePath unchanged.
    const RunOutcome outcome = is_revert ? _session.runner().revert_file(QDir(root_path).filePath(_session.last_backup_file()), hooks)
                                         : _session.run(*numbers, hooks);
    _running = false;
    _show_outcome(outcome);
    // A roll-back gets no report. That of a run must follow _show_outcome, which clears it.
    if (!is_revert)
        results_panel->set_report(RunReport::of_run(_session.name(), outcome, root_path, _session.ignored()));
    finalize_run(previous, outcome.revert_offered);
}

void VantorZozirApp::finalize_run(const QString& previous_working_directory, bool show_revert_option)
{
    QDir::setCurrent(previous_working_directory);
    action_button->hide();
    cancel_button->hide();
    results_panel->show_revert_option(show_revert_option);
    action_button->setText(QStringLiteral("Confirm and Run"));
    action_button->setEnabled(true);
}

void VantorZozirApp::revert_changes()
{
    // Hidden first, so a second click cannot start the same roll-back again.
    results_panel->show_revert_option(false);
    std::optional<ActionList> actions;
    try {
        // Reading the backup here serves as a test: an EngineError leads to the error page, and no
        // backup at all ends the method quietly.
        actions = _session.last_backup();
    } catch (const EngineError& error) {
        _show_outcome(ChangeRunner::revert_error(error.message()));
        return;
    }
    if (actions)
        run_instructions(true, *actions);
}

bool VantorZozirApp::is_path_visible(const QString& relative) const
{
    return visibility.is_path_visible(relative);
}

void VantorZozirApp::toggle_visibility(const QString& absolute)
{
    // A path outside the project has no relative form and is ignored.
    const std::optional<QString> relative = PathVisibility::relative_path(root_path, absolute);
    if (!relative)
        return;
    visibility.toggle(*relative);
    tree_view->viewport()->update();
    if (live_button->isChecked()) {
        // While Live is on, the watched paths must follow the new visibility and the shared text
        // is refreshed. Otherwise only the marks in the tree need to be worked out.
        live_sharing->watch_shared_paths();
        update_live_code();
    } else {
        live_sharing->update_marks();
    }
}

void VantorZozirApp::ask_about_secrets(const std::vector<SecretFinding>& findings)
{
    SecretFindingsDialog dialog(findings, this);
    const bool share = dialog.exec() == SecretFindingsDialog::ShareAnyway;
    if (!share) {
        for (const SecretFinding& finding : findings) {
            // A file can have several findings, and toggle flips the state. With two findings the
            // first turns the file invisible, and without this test the second would share it
            // again.
            if (visibility.is_path_visible(finding.path))
                visibility.toggle(finding.path);
        }
    }
    // Answered in both cases, and after the toggles, so that live_sharing finds the new visibility
    // when it goes on.
    live_sharing->answer_secrets(share ? LiveSharing::SecretAnswer::ShareAnyway : LiveSharing::SecretAnswer::Unshared);
    tree_view->viewport()->update();
}

// A folder holds them when a shared file below it does, so a collapsed folder shows it.
bool VantorZozirApp::holds_findings(const QString& relative) const
{
    const QSet<QString>& flagged = live_sharing->flagged_paths();
    if (flagged.contains(relative))
        return true;
    // The slash keeps src from matching src2/a.txt. For the root, ".", the prefix is empty and
    // matches every path, so the root is marked as soon as one file is flagged.
    const QString folder = relative == QLatin1String(".") ? QString() : relative + QLatin1Char('/');
    return std::any_of(flagged.begin(), flagged.end(), [&folder](const QString& path) { return path.startsWith(folder); });
}

void VantorZozirApp::on_tree_view_clicked(const QModelIndex& index)
{
    // The clicked signal gives the row but not the place, so the mouse position is read here. Only
    // the right 40 pixels toggle: in a row that ends at x = 299, that is from 260 on.
    const QPoint cursor = tree_view->viewport()->mapFromGlobal(QCursor::pos());
    const QRect row = tree_view->visualRect(index);
    if (cursor.x() > row.right() - 40)
        toggle_visibility(fs_model->filePath(index));
}

void VantorZozirApp::handle_logout()
{
    // Only the account data is removed; the theme and the reading budget stay for the next login.
    settings->remove(QStringLiteral("user_data"));
    emit logout_requested();
    close();
}

// Whatever closes the window, no live connection may outlive it.
void VantorZozirApp::closeEvent(QCloseEvent* event)
{
    live_sharing->stop();
    QWidget::closeEvent(event);
}

LiveCodeClient* VantorZozirApp::live_client_thread() const
{
    return live_sharing->client();
}

void VantorZozirApp::handle_live_toggle(bool checked)
{
    if (!checked) {
        live_sharing->stop();
        live_sharing->update_marks();
        return;
    }
    if (!live_sharing->is_running()) {
        const QString token = api_manager->session_token;
        if (token.isEmpty()) {
            CustomInfoBox box(QStringLiteral("Error"), QStringLiteral("No session token found. Please log in again."),
                              this);
            box.exec();
            // Switching the button back calls this method again with false, which takes the branch
            // at the top before this call returns.
            live_button->setChecked(false);
            return;
        }
        live_sharing->start(token, api_manager->WEBSOCKET_URL);
    }
    // Needs the client started above, and comes before the dialog, whose exec would hold it back
    // until closed.
    update_live_code();
    show_link_dialog();
}

void VantorZozirApp::show_link_dialog()
{
    LiveLinkDialog dialog(live_page_url(), current_theme(), this);
    // The dialog first gets the present state and then follows changes, as the signals tell only
    // of later ones. The connections end with the dialog.
    dialog.set_status(live_sharing->status());
    dialog.set_size(shared_size, reading_budget());
    connect(live_sharing, &LiveSharing::status_changed, &dialog, &LiveLinkDialog::set_status);
    // After the window's own slot, which keeps shared_size.
    connect(live_sharing, &LiveSharing::handed_over, &dialog,
            [this, &dialog](const QByteArray&) { dialog.set_size(shared_size, reading_budget()); });
    dialog.exec();
}

qint64 VantorZozirApp::reading_budget() const
{
    const qint64 budget = settings->value(QStringLiteral("sharing/reading_budget"), TextSize::DEFAULT_BUDGET).toLongLong();
    // Text that is no number reads as 0, so it falls back to the default like zero and negative
    // values.
    return budget > 0 ? budget : TextSize::DEFAULT_BUDGET;
}

void VantorZozirApp::choose_reading_budget()
{
    bool chosen = false;
    // The input works in int, so the stored 64-bit value is capped first. The user can enter
    // 10,000 to 100 million, in steps of 10,000 with the arrows.
    const int budget = QInputDialog::getInt(this, QStringLiteral("Reading Budget"),
                                            QStringLiteral("Characters your AI assistant reads in one conversation:"),
                                            int(std::min<qint64>(reading_budget(), 100'000'000)), 10'000, 100'000'000,
                                            10'000, &chosen);
    if (chosen)
        settings->setValue(QStringLiteral("sharing/reading_budget"), qint64(budget));
}

// A folder's part is that of every shared file in it.
QString VantorZozirApp::share_of(const QString& relative) const
{
    // Nothing shared yet means no percentage, and the division below would be by zero.
    if (shared_size.characters == 0)
        return {};
    qint64 characters = 0;
    qint64 tokens = 0;
    for (const TextSize::File& file : shared_size.files) {
        // An empty path counts every file. The slash keeps the folder src from taking in
        // src2/a.txt.
        if (relative.isEmpty() || file.path == relative || file.path.startsWith(relative + QLatin1Char('/'))) {
            characters += file.characters;
            tokens += file.tokens;
        }
    }
    if (characters == 0)
        return {};
    const QLocale english(QLocale::English);
    // Of 4,000 shared characters, 30 are 0.75 % and show as "<1", while 50 are 1.25 % and show as
    // "1".
    const double percent = 100.0 * double(characters) / double(shared_size.characters);
    return QStringLiteral("%1 characters, \u2248 %2 tokens: %3% of the shared text")
        .arg(english.toString(characters), english.toString(tokens),
             percent >= 1 || percent == 0 ? QString::number(qRound(percent)) : QStringLiteral("<1"));
}

// Never waits for the connection: a client that is not connected yet sends the text
// once it is.
void VantorZozirApp::update_live_code()
{
    // With Live off this does nothing, so callers need not check first.
    if (live_button->isChecked())
        live_sharing->refresh();
}

QByteArray VantorZozirApp::_generate_combined_code() const
{
    return live_sharing->combined_code();
}

QString VantorZozirApp::live_page_url() const
{
    return LiveSharing::page_url(api_manager->PUBLIC_URL, user_data);
}

void VantorZozirApp::load_settings()
{
    apply_theme(current_theme());
}

// Any name other than "dark" gets the light look; the settings icon is looked up
// under the name as given, and the name is stored as given.
void VantorZozirApp::apply_theme(const QString& name)
{
    const bool dark = name == QLatin1String("dark");
    // The palette goes first: widgets that look at the window colour when the sheet changes must
    // already find the new one.
    qApp->setPalette(theme_palette(dark));
    qApp->setStyleSheet(application_stylesheet(dark));
    (dark ? action_dark : action_light)->setChecked(true);
    const QPixmap logo(resource_path(dark ? QStringLiteral("icons/logo_zozir_white.png")
                                          : QStringLiteral("icons/logo_zozir.png")));
    logo_label->setPixmap(logo.isNull() ? QPixmap() : logo.scaledToHeight(45, Qt::SmoothTransformation));
    settings_button->setIcon(QIcon(resource_path(QStringLiteral("icons/settings_icon_%1.svg").arg(name))));
    settings_button->setIconSize(settings_button->size() * 0.6);
    // Saved on each call, also at startup, when it writes back the name just read.
    settings->setValue(QStringLiteral("theme"), name);
}
