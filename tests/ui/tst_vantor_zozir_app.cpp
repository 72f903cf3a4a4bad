/*
 * Takes the main window through its apply flow on a temporary project: an instruction file becomes
 * a preview, the preview a run, the run a result that can be reverted. Plans arrive through
 * on_file_dropped(), the clipboard or a simulated drag, and end in the same instructions_cache and
 * preview. The project starts with src/a.txt holding the lines "one" and "two", against which line
 * actions and reverts are measured. A click on a button finishes its step before it returns, so a
 * test that expects a question creates its ModalDialogWatcher before the click. For drift, the
 * tests first record in a SnapshotStore what the AI has read.
 */
#include "engine/snapshot_store.h"
#include "service/api_manager.h"
#include "support/modal_dialog_watcher.h"
#include "support/project_fixture.h"
#include "ui/drift_dialog.h"
#include "ui/drop_zone.h"
#include "ui/change_preview_panel.h"
#include "ui/file_explorer_delegate.h"
#include "ui/instructions_panel.h"
#include "ui/results_panel.h"
#include "ui/vantor_zozir_app.h"
#include "sharing/run_report.h"

#include <QClipboard>
#include <QDropEvent>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QMimeData>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QScrollBar>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>

// The apply flow of the main window on a temporary project, state by state.
class TestVantorZozirApp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void starts_on_the_instructions_page();
    void preview_cancel_run_revert_start_over();
    void failing_runs_data();
    void failing_runs();
    void file_error_page();
    void roll_back_when_the_backup_is_gone_or_broken();
    void icon_zone_click_boundary_data();
    void icon_zone_click_boundary();
    void a_shortened_name_shows_in_full_as_a_tooltip();
    void a_pasted_answer_runs_and_reports_back();
    void a_stray_paste_keeps_what_is_shown();
    void an_impossible_line_is_an_error_in_the_preview();
    void a_text_drop_and_several_files_to_choose_from();
    void drifted_lines_are_asked_about_data();
    void drifted_lines_are_asked_about();
    void a_save_after_the_preview_is_checked_again();

private:
    QString write_plan(const QString& name, const QByteArray& json) const;
    void expect_buttons(bool action, bool cancel, bool revert, bool start_over) const;

    std::unique_ptr<ProjectFixture> _project;
    std::unique_ptr<APIManager> _api;
    std::unique_ptr<VantorZozirApp> _window;
    QString _saved_cwd;
};

void TestVantorZozirApp::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    _saved_cwd = QDir::currentPath();
}

void TestVantorZozirApp::init()
{
    _project = std::make_unique<ProjectFixture>();
    _project->write(QStringLiteral("src/a.txt"), "one\ntwo\n");
    // Set before the window is built, because the window takes the current directory as its root.
    QDir::setCurrent(_project->root());
    _api = std::make_unique<APIManager>();
    _window = std::make_unique<VantorZozirApp>(QJsonObject{{QStringLiteral("username"), QStringLiteral("tester")}}, _api.get());
    _window->resize(1000, 740);
    _window->show();
    // expect_buttons() relies on isVisible(), which is false while the window itself is not shown.
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
}

void TestVantorZozirApp::cleanup()
{
    // The window goes first: it works with _api and in the project. _api itself is left for the
    // next init() to replace, when no window uses it.
    _window.reset();
    QDir::setCurrent(_saved_cwd);
    _project.reset();
}

// A second plan of the same name overwrites the first. The file is closed, and so flushed, when
// `file` goes out of scope, before the caller can use the path.
QString TestVantorZozirApp::write_plan(const QString& name, const QByteArray& json) const
{
    const QString path = _project->base() + QLatin1Char('/') + name; // beside the project, as a download would be
    QFile file(path);
    // QVERIFY returns without a value on failure, so it needs a void function around it here.
    [&] { QVERIFY(file.open(QIODevice::WriteOnly)); }();
    file.write(json);
    return path;
}

// Tells the state of the flow from four buttons. isVisible() is also false when a parent is
// hidden, so the two buttons of the results panel count as hidden while another page of the stack
// is shown.
void TestVantorZozirApp::expect_buttons(bool action, bool cancel, bool revert, bool start_over) const
{
    QCOMPARE(_window->action_button->isVisible(), action);
    QCOMPARE(_window->cancel_button->isVisible(), cancel);
    QCOMPARE(_window->results_panel->revert_button->isVisible(), revert);
    QCOMPARE(_window->results_panel->start_over_button->isVisible(), start_over);
}

void TestVantorZozirApp::starts_on_the_instructions_page()
{
    QCOMPARE(_window->objectName(), QStringLiteral("main_window"));
    QCOMPARE(_window->windowTitle(), QStringLiteral("Vantor Zozir"));
    QCOMPARE(_window->main_stack->currentWidget(), _window->instructions_panel);
    QCOMPARE(_window->root_path, QDir::currentPath());
    QVERIFY(!_window->live_button->isChecked());
    // The root is the sole entry, and what lies below it is hidden with it until a path is
    // toggled.
    QVERIFY(_window->visibility.hidden_paths == QSet<QString>{QStringLiteral(".")});
    expect_buttons(false, false, false, false);
    // The scroll bar comes only when the steps do not fit: in a small window, not in
    // one tall enough for them.
    auto* scroll = _window->instructions_panel->findChild<QScrollArea*>(QStringLiteral("instructionsScroll"));
    QVERIFY(scroll);
    QStackedWidget* pages = _window->instructions_panel->instruction_stack;
    _window->resize(_window->minimumSize());
    QTRY_VERIFY(scroll->verticalScrollBar()->isVisible());
    // Back to a height of 740 at the minimum width: the height that the steps need depends on the
    // width, so it is measured at the width the window keeps.
    _window->resize(_window->width(), 740);
    QTRY_VERIFY(scroll->viewport()->width() > 0);
    const int needed = pages->heightForWidth(scroll->viewport()->width());
    // Adds what the viewport lacks, plus 10 px. With a window 740 px high, a viewport of 500 and
    // 620 needed, the new height is 740 + 620 + 10 - 500 = 870.
    _window->resize(_window->width(), _window->height() + needed + 10 - scroll->viewport()->height());
    QTRY_VERIFY2(!scroll->verticalScrollBar()->isVisible(), qPrintable(QString::number(needed)));
}


void TestVantorZozirApp::preview_cancel_run_revert_start_over()
{
    // One action with three paths counts, runs and reverts as three changes.
    const QString plan = write_plan(QStringLiteral("changes.json"),
                                    R"([{"operation":"create","mode":"folder","path":["lib","docs","out"]}])");
    _window->on_file_dropped(plan);
    QCOMPARE(_window->main_stack->currentWidget(), _window->preview_panel);
    QCOMPARE(_window->action_button->text(), QStringLiteral("Confirm and Run (3 Changes)"));
    QVERIFY(_window->action_button->isEnabled());
    expect_buttons(true, true, false, false);

    QTest::mouseClick(_window->cancel_button, Qt::LeftButton);
    QCOMPARE(_window->main_stack->currentWidget(), _window->instructions_panel);
    // Cancelling drops the parsed plan as well as its rows, so the same file has to be dropped
    // again below.
    QVERIFY(_window->instructions_cache.empty());
    QCOMPARE(_window->preview_panel->model->rowCount(), 0);
    expect_buttons(false, false, false, false);

    _window->on_file_dropped(plan);
    QString running_text;
    // Both flags start with the opposite of what is expected, so the checks fail if the timer does
    // not fire during the run.
    bool running_enabled = true;
    bool cancel_visible = true;
    QTimer::singleShot(0, this, [&] { // fires while the run lets its running state be drawn
        running_text = _window->action_button->text();
        running_enabled = _window->action_button->isEnabled();
        cancel_visible = _window->cancel_button->isVisible();
    });
    // Returns after the run has ended, which is why the running state can be seen from the timer
    // alone.
    QTest::mouseClick(_window->action_button, Qt::LeftButton);
    QCOMPARE(running_text, QStringLiteral("Running..."));
    QVERIFY(!running_enabled);
    QVERIFY(!cancel_visible);

    QCOMPARE(_window->main_stack->currentWidget(), _window->results_panel);
    QCOMPARE(_window->results_panel->title_label->text(), QStringLiteral("Execution Complete"));
    QCOMPARE(_window->results_panel->summary_label->text(), QStringLiteral("3 operations finished. Live sync is off."));
    QVERIFY(_window->results_panel->details_button->isVisible());
    expect_buttons(false, false, true, true);
    // The button is hidden now but already set back for the next plan.
    QCOMPARE(_window->action_button->text(), QStringLiteral("Confirm and Run"));
    QVERIFY(_window->action_button->isEnabled());
    QVERIFY(_project->exists(QStringLiteral("docs")));
    // The backup takes the base name of the plan: changes.json gives changes.bak.
    QCOMPARE(_window->last_backup_file(), QStringLiteral(".backup/changes.bak"));

    QTest::mouseClick(_window->results_panel->revert_button, Qt::LeftButton);
    QCOMPARE(_window->results_panel->title_label->text(), QStringLiteral("Revert Complete"));
    // Undone in reverse order: lib was created first and goes last. The same order takes an inner
    // folder before the one around it.
    QCOMPARE(_window->results_panel->details_log->toPlainText(),
             QStringLiteral("\u2713 [1/3] Deleted folder: out\n\u2713 [2/3] Deleted folder: docs\n\u2713 [3/3] Deleted folder: lib"));
    expect_buttons(false, false, false, true);
    QVERIFY(!_project->exists(QStringLiteral("docs")));
    // The backup file outlives the revert, although the button to revert is gone.
    QVERIFY(_project->exists(QStringLiteral(".backup/changes.bak")));

    QTest::mouseClick(_window->results_panel->start_over_button, Qt::LeftButton);
    QCOMPARE(_window->main_stack->currentWidget(), _window->instructions_panel);
    // Starting over forgets the run's backup.
    QCOMPARE(_window->last_backup_file(), QString());
    expect_buttons(false, false, false, false);
}

void TestVantorZozirApp::failing_runs_data()
{
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<bool>("revert_offered");
    // When action 1 fails nothing has run yet, so there is nothing to revert.
    QTest::newRow("fails at the first action")
        << QByteArray(R"([{"operation":"delete","mode":"file","path":"missing.txt"},
                          {"operation":"create","mode":"folder","path":"b"}])")
        << QStringLiteral("Error at operation 1.") << false;
    // Actions 1 and 2 run; action 3 fails because folder a exists since action 1, and actions 4
    // and 5 are not reached. That leaves two changes to revert.
    QTest::newRow("fails at the third of five")
        << QByteArray(R"([{"operation":"create","mode":"folder","path":"a"},
                          {"operation":"create","mode":"line","path":"src/a.txt","content":{"1":"zero"}},
                          {"operation":"create","mode":"folder","path":"a"},
                          {"operation":"create","mode":"folder","path":"c"},
                          {"operation":"create","mode":"folder","path":"d"}])")
        << QStringLiteral("Error at operation 3.") << true;
}

void TestVantorZozirApp::failing_runs()
{
    QFETCH(QByteArray, plan);
    QFETCH(QString, summary);
    QFETCH(bool, revert_offered);
    _window->on_file_dropped(write_plan(QStringLiteral("plan.json"), plan));
    QTest::mouseClick(_window->action_button, Qt::LeftButton);
    QCOMPARE(_window->results_panel->title_label->text(), QStringLiteral("Execution Failed"));
    QCOMPARE(_window->results_panel->summary_label->text(), summary);
    expect_buttons(false, false, revert_offered, true);
    if (revert_offered) {
        QTest::mouseClick(_window->results_panel->revert_button, Qt::LeftButton);
        QCOMPARE(_window->results_panel->title_label->text(), QStringLiteral("Revert Complete"));
        // Byte for byte as init() wrote it: the inserted "zero" is gone again.
        QCOMPARE(_project->read(QStringLiteral("src/a.txt")), QByteArray("one\ntwo\n"));
        QVERIFY(!_project->exists(QStringLiteral("a")));
    }
}

void TestVantorZozirApp::file_error_page()
{
    // An empty list is valid JSON but has no operation to run, and it gets the same page as a file
    // that cannot be parsed.
    _window->on_file_dropped(write_plan(QStringLiteral("empty.json"), "[]"));
    QCOMPARE(_window->main_stack->currentWidget(), _window->results_panel);
    QCOMPARE(_window->results_panel->title_label->text(), QStringLiteral("File Error"));
    QCOMPARE(_window->results_panel->summary_label->text(), QStringLiteral("Could not process empty.json"));
    QCOMPARE(_window->results_panel->details_log->toPlainText(),
             QStringLiteral("Could not read or parse the file. Please ensure it is a valid JSON file.\n\n"
                            "Details: JSON file contains no valid operations."));
    expect_buttons(false, false, false, true);
    QVERIFY(_window->instructions_cache.empty());

    QTest::mouseClick(_window->results_panel->start_over_button, Qt::LeftButton);
    QCOMPARE(_window->main_stack->currentWidget(), _window->instructions_panel);
    expect_buttons(false, false, false, false);

    // A folder whose name ends in .json passes the drop zone and fails here.
    QDir().mkpath(_project->base() + QStringLiteral("/folder.json"));
    _window->on_file_dropped(_project->base() + QStringLiteral("/folder.json"));
    QCOMPARE(_window->results_panel->title_label->text(), QStringLiteral("File Error"));
    // The message names the folder without the path to it.
    QVERIFY(_window->results_panel->details_log->toPlainText().endsWith(QLatin1String("Details: Is a directory: 'folder.json'")));
}

// A missing backup and an unreadable one are told apart: the first leaves the page's title as it
// was and withdraws the revert button, the second brings up an error page. In both cases what the
// run created stays in the project.
void TestVantorZozirApp::roll_back_when_the_backup_is_gone_or_broken()
{
    const QString plan = write_plan(QStringLiteral("c.json"), R"([{"operation":"create","mode":"folder","path":"x"}])");
    _window->on_file_dropped(plan);
    QTest::mouseClick(_window->action_button, Qt::LeftButton);
    QVERIFY(QFile::remove(_project->at(QStringLiteral(".backup/c.bak"))));
    QTest::mouseClick(_window->results_panel->revert_button, Qt::LeftButton);
    QCOMPARE(_window->results_panel->title_label->text(), QStringLiteral("Execution Complete"));
    expect_buttons(false, false, false, true);
    QVERIFY(_project->exists(QStringLiteral("x")));

    // The same plan name gives the same backup name, c.bak, which is spoiled once the run has
    // written it.
    _window->on_file_dropped(write_plan(QStringLiteral("c.json"), R"([{"operation":"create","mode":"folder","path":"y"}])"));
    QTest::mouseClick(_window->action_button, Qt::LeftButton);
    _project->write(QStringLiteral(".backup/c.bak"), "not json");
    QTest::mouseClick(_window->results_panel->revert_button, Qt::LeftButton);
    QCOMPARE(_window->results_panel->title_label->text(), QStringLiteral("Revert Error"));
    QCOMPARE(_window->results_panel->summary_label->text(), QStringLiteral("Could not read the backup file to undo changes."));
    QVERIFY(_window->results_panel->details_log->toPlainText().startsWith(QLatin1String("Details: ")));
    expect_buttons(false, false, false, true);
    QVERIFY(_project->exists(QStringLiteral("y")));
}

void TestVantorZozirApp::icon_zone_click_boundary_data()
{
    QTest::addColumn<int>("from_right"); // pixels left of the row's last pixel column
    QTest::addColumn<bool>("toggles");
    QTest::newRow("on the icon") << 15 << true;
    // The zone that toggles is the last 40 pixel columns of the row, 0 to 39 counted from the
    // right; 40 is the first one outside.
    QTest::newRow("39 px in") << 39 << true;
    QTest::newRow("40 px in") << 40 << false;
    QTest::newRow("on the name") << 200 << false;
}

void TestVantorZozirApp::icon_zone_click_boundary()
{
    QFETCH(int, from_right);
    QFETCH(bool, toggles);
    QTreeView* view = _window->tree_view;
    const QModelIndex root = view->rootIndex();
    // QFileSystemModel reads folders in a background thread, so the rows appear a little later.
    QTRY_VERIFY(_window->fs_model->rowCount(root) > 0);
    const QModelIndex src = _window->fs_model->index(_project->at(QStringLiteral("src")));
    const QRect row = view->visualRect(src);
    QVERIFY(row.isValid());
    // The largest offset is 200 px: in a narrower row the point would fall outside, and the test
    // stops here instead of checking a misplaced click.
    QCOMPARE(row.right() - from_right > 0, true);

    // clicked() carries an index but no position, so where the row was hit has to come from the
    // cursor. The real cursor is therefore placed before the signal is sent.
    QCursor::setPos(view->viewport()->mapToGlobal(QPoint(row.right() - from_right, row.center().y())));
    if (view->viewport()->mapFromGlobal(QCursor::pos()).x() != row.right() - from_right)
        QSKIP("this platform cannot place the cursor");
    emit view->clicked(src);
    // Toggling the folder carries over to the file in it.
    QCOMPARE(_window->is_path_visible(QStringLiteral("src/a.txt")), toggles);
    QCOMPARE(_window->visibility.unhidden_paths.contains(QStringLiteral("src")), toggles);
    // A click does not expand the folder, neither on the icon nor beside it.
    QCOMPARE(view->isExpanded(src), false);

    auto* delegate = qobject_cast<FileExplorerDelegate*>(view->itemDelegate());
    // In a row that starts at y = 0, is 24 px high and ends at x = 299, the icon covers x = 273 to
    // 288 and y = 4 to 19: 11 to 26 px from the right, inside the 40 px zone.
    QCOMPARE(delegate->icon_rect(row), QRect(row.right() - 26, row.top() + (row.height() - 16) / 2, 16, 16));
}

// The explorer shortens names that do not fit before the share icon ("an-e…l.md"):
// the whole name is the row's tooltip; a name that fits has none.
void TestVantorZozirApp::a_shortened_name_shows_in_full_as_a_tooltip()
{
    const QString long_name = QStringLiteral("an-explorer-name-far-too-long-for-the-narrowest-pane-there-is-in-the-window.md");
    _project->write(long_name, "x\n");
    QTreeView* view = _window->tree_view;
    QTRY_VERIFY(_window->fs_model->index(_project->at(long_name)).isValid());
    // Sends the help event that Qt would send when the pointer rests, at a point 30 px into the
    // row, and reads the tip that results. No visible tip gives an empty string.
    const auto tooltip_of = [&](const QString& name) {
        const QModelIndex index = _window->fs_model->index(_project->at(name));
        const QRect row = view->visualRect(index);
        const QPoint at(row.left() + 30, row.center().y());
        QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // The model can know the file before the view has laid out its row, and without a row there is
    // no point to hover over.
    QTRY_VERIFY(view->visualRect(_window->fs_model->index(_project->at(long_name))).isValid());
    // Asked first, while no tip is up, so that the tip of the long name cannot be mistaken for one
    // of this row.
    QCOMPARE(tooltip_of(QStringLiteral("src")), QString());
    QCOMPARE(tooltip_of(long_name), long_name);
}

// Ctrl+V takes a whole chat answer: its instruction file is kept in .backup/ by the
// time, previewed, run and reverted as a file; a failed run's report is one copy away.
void TestVantorZozirApp::a_pasted_answer_runs_and_reports_back()
{
    QGuiApplication::clipboard()->setText(QStringLiteral(
        "Sure! Delete the second line:\r\n\r\n```json\r\n"
        R"([{"operation":"create","mode":"folder","path":"made"},)"
        R"( {"operation":"delete","mode":"line","path":"src/a.txt","content":[9]}])"
        "\r\n```\r\nLet me know how it goes."));
    QTest::keyClick(_window.get(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(_window->main_stack->currentWidget(), _window->preview_panel);
    QCOMPARE(_window->action_button->text(), QStringLiteral("Confirm and Run (2 Changes)"));
    // The name is generated, so the file is found by its pattern; the preview's title and the
    // report below must both carry that name.
    const QStringList kept = QDir(_project->at(QStringLiteral(".backup"))).entryList({QStringLiteral("answer-*.json")});
    QCOMPARE(kept.size(), 1);
    QVERIFY(_window->preview_panel->title_label->text().contains(kept.first()));

    _window->action_button->click();
    QCOMPARE(_window->results_panel->title_label->text(), QStringLiteral("Execution Failed"));
    QVERIFY(_window->results_panel->copy_report_button->isVisible());
    // Puts the report on the clipboard in place of the pasted answer.
    _window->results_panel->copy_report_button->click();
    const QString report = QGuiApplication::clipboard()->text();
    QVERIFY2(report.startsWith(QStringLiteral("Report from Vantor Zozir on %1:\n1 of 2 actions ran; action 2 failed")
                                   .arg(kept.first())),
             qPrintable(report));
    // The report quotes the file as it is now, with its real line numbers, so that the next answer
    // can start from them.
    QVERIFY(report.contains(QStringLiteral("src/a.txt now has 2 lines; lines 1 to 2:\n1 | one\n2 | two\n")));
    QVERIFY(report.endsWith(RunReport::CLOSING));

    // One action had run before the failure, and the revert takes its folder away again.
    _window->results_panel->revert_button->click();
    QCOMPARE(_window->results_panel->title_label->text(), QStringLiteral("Revert Complete"));
    QVERIFY(!_project->exists(QStringLiteral("made")));

    // An answer without one, from the start page: its reason on the page, and a report
    // to hand back.
    _window->results_panel->start_over_button->click();
    // No results are on show now, so an unusable paste may take over the page. With results there
    // it may not, as the next test shows.
    QGuiApplication::clipboard()->setText(QStringLiteral("Which file do you mean?"));
    QTest::keyClick(_window.get(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(_window->main_stack->currentWidget(), _window->results_panel);
    QCOMPARE(_window->results_panel->summary_label->text(),
             QStringLiteral("Could not use the pasted answer.\nThe answer holds no instruction file."));
    QCOMPARE(_window->results_panel->details_log->toPlainText(), QStringLiteral("The answer holds no instruction file."));
    QVERIFY(_window->results_panel->report().contains(QStringLiteral("Error: The answer holds no instruction file.")));
}

// After a run, with its results and roll-back on the page, a stray Ctrl+V changes
// nothing; a paste that holds an instruction file asks before it replaces the page.
void TestVantorZozirApp::a_stray_paste_keeps_what_is_shown()
{
    _window->on_file_dropped(write_plan(QStringLiteral("plan.json"), R"([{"operation":"create","mode":"folder","path":"made"}])"));
    _window->action_button->click();
    QCOMPARE(_window->results_panel->title_label->text(), QStringLiteral("Execution Complete"));
    expect_buttons(false, false, true, true);

    // An unusable paste is made known by this signal, while the page, its title and its buttons
    // stay as they were.
    QSignalSpy noted(_window.get(), &VantorZozirApp::answer_not_used);
    QGuiApplication::clipboard()->setText(QStringLiteral("hi"));
    QTest::keyClick(_window.get(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(noted.size(), 1);
    QVERIFY(noted.first().first().toString().startsWith(QLatin1String("Nothing changed")));
    QCOMPARE(_window->main_stack->currentWidget(), _window->results_panel);
    QCOMPARE(_window->results_panel->title_label->text(), QStringLiteral("Execution Complete"));
    expect_buttons(false, false, true, true);

    const QString answer = QStringLiteral("```json\n[{\"operation\":\"create\",\"mode\":\"folder\",\"path\":\"next\"}]\n```");
    QGuiApplication::clipboard()->setText(answer);
    // "No" comes first, because "Yes" replaces the results page that the question protects. The
    // clipboard keeps the same answer for both rounds.
    for (const QString& reply : {QStringLiteral("No"), QStringLiteral("Yes")}) {
        QString asked;
        // A new watcher per round, so that `seen` does not carry over. It keeps the question's
        // text and clicks the button labelled with this round's reply.
        ModalDialogWatcher watcher([&](QDialog* dialog) {
            if (const auto* text = dialog->findChild<QLabel*>(QStringLiteral("dialogSubtitle")))
                asked = text->text();
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                if (button->text() == reply)
                    button->click();
            }
        });
        _window->activateWindow(); // back from the last question
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
        QTest::keyClick(_window.get(), Qt::Key_V, Qt::ControlModifier);
        QVERIFY2(watcher.seen, qPrintable(reply));
        // The question names the command that can still undo the run, so the roll-back is not lost
        // along with the page.
        if (reply == QLatin1String("No")) {
            // The run's results and its roll-back stay.
            QVERIFY2(asked.contains(QLatin1String("zozir revert .backup/plan.bak")), qPrintable(asked));
            QCOMPARE(_window->main_stack->currentWidget(), _window->results_panel);
            expect_buttons(false, false, true, true);
            QCOMPARE(_window->results_panel->title_label->text(), QStringLiteral("Execution Complete"));
        }
    }
    QCOMPARE(_window->main_stack->currentWidget(), _window->preview_panel);
    QCOMPARE(_window->instructions_cache.size(), std::size_t(1));
    QCOMPARE(_window->instructions_cache[0].path.value, std::string("next"));
    // Taking the new plan does not undo the run before it.
    QVERIFY(_project->exists(QStringLiteral("made")));
}

void TestVantorZozirApp::a_text_drop_and_several_files_to_choose_from()
{
    std::vector<int> offered;
    // Answers the choice without a user: it notes the line on which each block starts and picks
    // index 1, the second block.
    _window->choose_instruction_file = [&](const std::vector<InstructionAnswer::Block>& blocks) {
        for (const InstructionAnswer::Block& block : blocks)
            offered.push_back(block.first_line);
        return std::optional<std::size_t>(1);
    };
    QMimeData text;
    text.setText(QStringLiteral("Either\n```json\n[{\"operation\":\"create\",\"mode\":\"folder\",\"path\":\"one\"}]\n```\n"
                                "or\n~~~\n[{\"operation\":\"create\",\"mode\":\"folder\",\"path\":\"two\"}]\n~~~\n"));
    DropZone* zone = _window->instructions_panel->drop_zone_create;
    // As a drag from a browser arrives: it enters, then drops.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // The zone has to accept the drag as it enters, because Qt delivers a drop to a widget that
    // accepted the drag.
    QApplication::sendEvent(zone, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &drop);
    QCOMPARE(offered, (std::vector<int>{3, 7}));
    QCOMPARE(_window->main_stack->currentWidget(), _window->preview_panel);
    QCOMPARE(_window->instructions_cache.size(), std::size_t(1));
    QCOMPARE(_window->instructions_cache[0].path.value, std::string("two"));
}

// The preview tries each file's line actions on a copy: a line past the end is shown
// as the action that fails, before anything runs.
void TestVantorZozirApp::an_impossible_line_is_an_error_in_the_preview()
{
    _project->write(QStringLiteral("README.md"), "1\n2\n3\n4\n5\n6\n7\n");
    _window->on_file_dropped(write_plan(QStringLiteral("plan.json"),
                                        R"([{"operation":"create","mode":"file","path":"new.txt","content":"x"},)"
                                        R"( {"operation":"delete","mode":"line","path":"README.md","content":[40]}])"));
    QStandardItemModel* model = _window->preview_panel->model;
    const QString top = model->item(0)->text();
    // The failure takes the top row, with actions counted from 1.
    QCOMPARE(top, QStringLiteral("Action 2 fails when it runs: README.md has 7 lines, no line 40."));
    // path_map leads from a path to its row in the preview; the children of that row are the
    // actions on the file's lines.
    const QStandardItem* file = _window->preview_panel->path_map.value(QStringLiteral("README.md"));
    QVERIFY(file && file->rowCount() == 1);
    QCOMPARE(file->child(0)->text(), QStringLiteral("[L40-] Delete line  (fails when it runs)"));
    // Trying the plan leaves the project alone: action 1 could have run, yet its file does not
    // exist.
    QVERIFY(!_project->exists(QStringLiteral("new.txt")));

    // Lines that exist pass.
    _window->on_file_dropped(write_plan(QStringLiteral("plan.json"),
                                        R"([{"operation":"delete","mode":"line","path":"README.md","content":[7]}])"));
    QVERIFY(!model->item(0)->text().contains(QLatin1String("fails")));
    // The second drop filled the preview anew, so the row is looked up again and `file` from the
    // first one is not reused.
    QVERIFY(!_window->preview_panel->path_map.value(QStringLiteral("README.md"))->child(0)->text().contains(QLatin1String("fails")));
}

void TestVantorZozirApp::drifted_lines_are_asked_about_data()
{
    QTest::addColumn<QByteArray>("user");     // src/a.txt after the AI read "one\ntwo\n"
    QTest::addColumn<QString>("answer");      // the button pressed
    QTest::addColumn<QByteArray>("result");   // "": the run did not happen
    QTest::addColumn<QString>("preview_row"); // the first line row of the preview
    QTest::newRow("Run Moved Lines") << QByteArray("zero\none\ntwo\n") << QStringLiteral("Run Moved Lines")
                                     << QByteArray("zero\none\nx\ntwo\n") << QStringLiteral("[L3+] Add: \"x\"  (AI: L2)");
    QTest::newRow("Run As Written") << QByteArray("zero\none\ntwo\n") << QStringLiteral("Run As Written")
                                    << QByteArray("zero\nx\none\ntwo\n") << QStringLiteral("[L3+] Add: \"x\"  (AI: L2)");
    QTest::newRow("Cancel") << QByteArray("zero\none\ntwo\n") << QStringLiteral("Cancel") << QByteArray()
                            << QStringLiteral("[L3+] Add: \"x\"  (AI: L2)");
    QTest::newRow("a conflict offers no moved lines")
        << QByteArray("ONE\ntwo\n") << QStringLiteral("Cancel") << QByteArray() << QStringLiteral("[L2+] Add: \"x\"");
}

// A file that changed since the AI read it: the preview shows where its lines will
// go, and "Confirm and Run" asks first.
void TestVantorZozirApp::drifted_lines_are_asked_about()
{
    QFETCH(QByteArray, user);
    QFETCH(QString, answer);
    QFETCH(QByteArray, result);
    QFETCH(QString, preview_row);
    // Records what the AI has read, for the window to compare the file with when it checks the
    // plan. The order matters: begin(), then the files, then commit(), whose result mark_read()
    // needs together with the time of reading.
    SnapshotStore read(_project->root());
    read.begin();
    read.add_file(QStringLiteral("src/a.txt"), "one\ntwo\n");
    read.mark_read(read.commit("the page"), QDateTime::currentDateTimeUtc());
    _project->write(QStringLiteral("src/a.txt"), user);
    _window->on_file_dropped(write_plan(QStringLiteral("plan.json"),
                                        R"([{"operation":"create","mode":"line","path":"src/a.txt","content":{"2":"x"}}])"));
    const QStandardItem* file = _window->preview_panel->path_map.value(QStringLiteral("src/a.txt"));
    QVERIFY(file);
    // The first text of the file decides: the "Cancel" row with moved lines also has an empty
    // result and the same button, but it starts with "zero".
    const bool conflict = result.isEmpty() && answer == QLatin1String("Cancel") && user.startsWith("ONE");
    QVERIFY2(file->text().endsWith(conflict ? QLatin1String("(conflict)") : QLatin1String("(lines moved +1)")),
             qPrintable(file->text()));
    // The line action is the last child of the file's row, so it is found even if other rows stand
    // before it.
    QCOMPARE(file->child(file->rowCount() - 1)->text(), preview_row);

    QStringList buttons;
    QString report;
    // Three passes in this order: note the buttons, copy the report if it is offered, and press
    // the answer last, since that closes the dialog.
    ModalDialogWatcher watcher([&](QDialog* dialog) {
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            buttons.append(button->text());
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == QLatin1String("Copy Report")) {
                // Cleared first, so that the text read back is sure to come from this click.
                QGuiApplication::clipboard()->clear();
                button->click();
                report = QGuiApplication::clipboard()->text();
            }
        }
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == answer)
                button->click();
        }
    });
    // Returns after the question has been answered and the run, if there is one, has ended.
    QTest::mouseClick(_window->action_button, Qt::LeftButton);
    QVERIFY(watcher.seen);
    QCOMPARE(buttons.contains(QStringLiteral("Run Moved Lines")), !conflict);
    QVERIFY(buttons.contains(QStringLiteral("Run As Written")) && buttons.contains(QStringLiteral("Cancel")));
    // A conflict can be handed back to the AI as it stands.
    QCOMPARE(buttons.contains(QStringLiteral("Copy Report")), conflict);
    if (conflict) {
        QVERIFY2(report.contains(QStringLiteral("src/a.txt: conflict: ")), qPrintable(report));
        QVERIFY(report.endsWith(RunReport::CLOSING));
    }
    // Nothing ran: the file is as the user left it, and the preview stays up for another try.
    if (result.isEmpty()) {
        QCOMPARE(_project->read(QStringLiteral("src/a.txt")), user);
        QCOMPARE(_window->main_stack->currentWidget(), _window->preview_panel);
        return;
    }
    QCOMPARE(_project->read(QStringLiteral("src/a.txt")), result);
    QCOMPARE(_window->main_stack->currentWidget(), _window->results_panel);
    // With moved lines and as written alike, the log opens with a note on the drifted file.
    QVERIFY(_window->results_panel->details_log->toPlainText().startsWith(QLatin1String("src/a.txt: ")));
}

// The file was as the AI read it when it was dropped; a save in the editor then adds a
// line at the top. "Confirm and Run" checks again, shows the new check and asks.
void TestVantorZozirApp::a_save_after_the_preview_is_checked_again()
{
    SnapshotStore read(_project->root());
    read.begin();
    read.add_file(QStringLiteral("src/a.txt"), "one\ntwo\n");
    read.mark_read(read.commit("the page"), QDateTime::currentDateTimeUtc());
    // At this point the file still equals the record, so the preview has no moved lines to show.
    _window->on_file_dropped(write_plan(QStringLiteral("plan.json"),
                                        R"([{"operation":"create","mode":"line","path":"src/a.txt","content":{"2":"x"}}])"));
    QVERIFY(!_window->preview_panel->path_map.value(QStringLiteral("src/a.txt"))->text().contains(QLatin1String("moved")));
    // Changes the file behind the window's back; the preview is now out of date.
    _project->write(QStringLiteral("src/a.txt"), "zero\none\ntwo\n");

    QStringList pressed;
    // Presses the first "OK" or "Run Moved Lines" button it finds and stops there, so `pressed`
    // gains one entry per call and shows which dialogs came, in order.
    const auto press = [&pressed](QDialog* dialog) {
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == QLatin1String("OK") || button->text() == QLatin1String("Run Moved Lines")) {
                pressed.append(button->text());
                button->click();
                return;
            }
        }
    };
    ModalDialogWatcher notice(press);
    // This click finds that the file differs from what the preview was based on: it shows a
    // notice, renews the preview and runs nothing.
    QTest::mouseClick(_window->action_button, Qt::LeftButton);
    QVERIFY(notice.seen);
    QCOMPARE(pressed, QStringList{QStringLiteral("OK")});
    QCOMPARE(_project->read(QStringLiteral("src/a.txt")), QByteArray("zero\none\ntwo\n"));
    QCOMPARE(_window->main_stack->currentWidget(), _window->preview_panel);
    // Looked up anew, because the row has to come from the renewed preview.
    const QStandardItem* file = _window->preview_panel->path_map.value(QStringLiteral("src/a.txt"));
    QVERIFY2(file->text().endsWith(QLatin1String("(lines moved +1)")), qPrintable(file->text()));

    ModalDialogWatcher question(press);
    // The file has not changed since the renewed preview, so this click leads on to the question
    // about moved lines.
    QTest::mouseClick(_window->action_button, Qt::LeftButton);
    QVERIFY(question.seen);
    QCOMPARE(pressed.last(), QStringLiteral("Run Moved Lines"));
    QCOMPARE(_project->read(QStringLiteral("src/a.txt")), QByteArray("zero\none\nx\ntwo\n"));
}

QTEST_MAIN(TestVantorZozirApp)
#include "tst_vantor_zozir_app.moc"
