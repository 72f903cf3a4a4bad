#pragma once

#include "engine/action.h"
#include "engine/apply_session.h"
#include "engine/change_runner.h"
#include "engine/instruction_answer.h"
#include "sharing/live_status.h"
#include "sharing/path_visibility.h"
#include "sharing/secret_scanner.h"
#include "sharing/text_size.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <span>

class APIManager;
class SnapshotStore;
class QAction;
class QMenu;
class ChangePreviewPanel;
class InstructionsPanel;
class LiveStatusBadge;
class LiveCodeClient;
class LiveSharing;
class QFileSystemModel;
class QLabel;
class QModelIndex;
class QPushButton;
class QSettings;
class QStackedWidget;
class QTreeView;
class ResultsPanel;

// The working window after a login: the explorer on the left, and on the right the
// instructions, preview and results pages of the apply flow.
class VantorZozirApp : public QWidget
{
    Q_OBJECT

public:
    VantorZozirApp(const QJsonObject& user_data, APIManager* api_manager, QWidget* parent = nullptr);
    ~VantorZozirApp() override;

    void init_ui();
    QWidget* create_header();
    QWidget* create_left_pane();
    QWidget* create_right_pane();

    void on_file_dropped(const QString& path);
    // The AI's whole answer (pasted, or dropped as text): its instruction file is kept
    // in .backup/ as answer-YYYYMMDD-HHMMSS.json and previewed as a dropped file is.
    void take_answer(const QString& text);
    // Ctrl+V and "Paste Answer": the clipboard's text as the answer.
    void paste_answer();
    // Picks one of several instruction files in an answer; nothing when cancelled.
    // Tests replace it.
    std::function<std::optional<std::size_t>(const std::vector<InstructionAnswer::Block>&)> choose_instruction_file;
    void run_instructions(bool is_revert = false, const ActionList& instructions = {});
    void revert_changes();
    void finalize_run(const QString& previous_working_directory, bool show_revert_option);
    void reset_state();
    void copy_ai_instructions();

    bool is_path_visible(const QString& relative) const;
    void toggle_visibility(const QString& absolute);
    void on_tree_view_clicked(const QModelIndex& index);

    // Logout confirmed: forget the stored user record, tell the session loop, close.
    void handle_logout();

    // The settings menu and what it offers.
    void show_settings_menu();
    void open_vantor_one_profile();
    void confirm_and_logout();
    void show_about_dialog();
    void check_for_updates_on_startup();
    void check_for_updates();
    void report_bug();
    QString current_theme() const;

    void handle_live_toggle(bool checked);
    void update_live_code();
    // A refresh held back shared files that seem to hold secrets: asks the user, then
    // unshares them or allows them for this window's life, and lets the refresh go on.
    void ask_about_secrets(const std::vector<SecretFinding>& findings);
    // Whether the shared file held a likely secret at the last refresh.
    bool holds_findings(const QString& relative) const;
    // The live link dialog, as switching Live on shows it; again from the Live button's
    // context menu or a click on its badge.
    void show_link_dialog();
    // The characters of the shared text the AI may read in one conversation (a
    // setting), and asking the user for another.
    qint64 reading_budget() const;
    void choose_reading_budget();
    // What a shared file's or folder's part of the last text sent is, for its
    // tooltip; empty when nothing of it went out.
    QString share_of(const QString& relative) const;
    // The combined code text of what is shared now, UTF-8.
    QByteArray _generate_combined_code() const;
    // The address of the user's live page.
    QString live_page_url() const;
    void load_settings();
    void apply_theme(const QString& name);

    QString last_backup_file() const { return _session.last_backup_file(); }
    // The apply flow: the loaded file, the check of its lines, runs and reverts.
    ApplySession& session() { return _session; }

    std::unique_ptr<QSettings> settings;
    APIManager* api_manager;
    QJsonObject user_data;
    QString root_path;
    PathVisibility visibility; // hidden_paths and unhidden_paths
    QString json_file_path;
    // The actions of the loaded file, as the session holds them: a view, so that a large
    // file is not held twice. Empty whenever the session holds none.
    std::span<const Action> instructions_cache;
    // The live client, the refreshes and the watch on the shared files.
    LiveSharing* live_sharing = nullptr;
    // The size of the last text sent to the page.
    TextSize shared_size;
    // The current live client while Live is on.
    LiveCodeClient* live_client_thread() const;

    QLabel* logo_label = nullptr;
    QPushButton* settings_button = nullptr;
    QMenu* settings_menu = nullptr;
    QAction* action_vantor_one = nullptr;
    QAction* action_logout = nullptr;
    QAction* action_light = nullptr;
    QAction* action_dark = nullptr;
    QAction* action_budget = nullptr;
    QAction* action_update = nullptr;
    QAction* action_report_bug = nullptr;
    QAction* action_about = nullptr;
    QPushButton* live_button = nullptr;
    // Beside the Live button while the page may be out of date; its tooltip says why.
    LiveStatusBadge* live_status_badge = nullptr;
    QFileSystemModel* fs_model = nullptr;
    QTreeView* tree_view = nullptr;
    QStackedWidget* main_stack = nullptr;
    InstructionsPanel* instructions_panel = nullptr;
    ChangePreviewPanel* preview_panel = nullptr;
    ResultsPanel* results_panel = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* action_button = nullptr;

signals:
    void logout_requested();
    // A paste that left what is shown alone, with the note shown about it.
    void answer_not_used(const QString& note);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _create_settings_menu();
    void _show_startup_update_when_idle();
    void _show_outcome(const RunOutcome& outcome);
    // An answer that could not be used, with its report for the AI.
    void _show_answer_error(const QString& message);
    void _answer_not_used(bool showing, const QString& message);
    bool _replace_what_is_shown();
    // Asks how to run a file whose lines moved or conflict; nothing when cancelled.
    std::optional<ApplySession::Numbers> _ask_about_drift();

    std::unique_ptr<SnapshotStore> _snapshots; // what the AI read, before the session that reads it
    ApplySession _session;
    bool _running = false;
    // The startup check's offer, until the window is idle; done once shown or made moot.
    std::optional<QJsonValue> _startup_update;
    bool _startup_update_done = false;
    static constexpr int IDLE_RETRY = 250;
};
