/*
 * Runs lists of file actions through ChangeRunner in a ProjectFixture and checks the outcome it
 * reports against what is on disk. The usual path is run_instructions, which leaves a backup in
 * .backup, and then revert_file on that backup; some tests write the backup or journal by hand
 * instead, to stand for a killed run or damaged data. While a run is under way its undo records
 * are in a journal, which gives way to the backup at the end, and a revert keeps a journal of its
 * own. The remaining tests cover failing writes, links, limits and edits the user made between run
 * and revert.
 */
#include "engine/backup_file.h"
#include "engine/change_runner.h"
#include "engine/file_operator.h"
#include "engine/run_journal.h"
#include "engine/engine_error.h"
#include "support/project_fixture.h"

#include <QTest>


// Each test builds its own fixture and runner, so no state passes from one to the next and the
// order of the slots does not matter.
class TestChangeRunner : public QObject
{
    Q_OBJECT

private slots:
    void empty_list_has_nothing_to_do();
    void completed_run_reports_live_state_data();
    void completed_run_reports_live_state();
    void failure_in_the_middle_keeps_what_ran();
    void failure_at_the_first_action_leaves_no_backup();
    void revert_undoes_the_run();
    void revert_of_a_deleted_file_brings_its_text_back();
    void reset_forgets_the_backup();
    void revert_errors_data();
    void revert_errors();
    void revert_stopped_by_a_failure();
    void same_name_keeps_older_backups();
    void a_revert_cut_short_is_retried_from_the_start();
    void unwritable_backup_disables_roll_back();
    void line_edits_match_one_write_per_action();
    void lost_write_fails_at_the_action_that_made_it();
    void filler_lines_are_limited_for_the_whole_run();
    void a_backup_folder_linked_elsewhere_is_refused();
    void an_interrupted_run_is_undone_from_its_journal();
    void leftover_temp_files_are_cleaned_where_journals_say();
    void journal_copies_elsewhere_are_refused_data();
    void journal_copies_elsewhere_are_refused();
    void a_revert_keeps_the_users_later_edits_data();
    void a_revert_keeps_the_users_later_edits();
    void a_revert_run_twice_changes_nothing();
    void an_old_backup_of_lines_is_reverted_only_as_written();

private:
    static ActionList actions(const char* text) { return actions_of(text); }
};

void TestChangeRunner::empty_list_has_nothing_to_do()
{
    ProjectFixture project;
    ChangeRunner runner(project.root());
    int running = 0;
    // The first hook counts starts. It must stay at zero, since an empty list is answered before
    // anything is started or any folder is made.
    const RunOutcome outcome = runner.run_instructions({}, QStringLiteral("changes.json"), {[&] { ++running; }, {}});
    QVERIFY(outcome.success);
    QCOMPARE(outcome.title, QStringLiteral("Nothing to Do"));
    QCOMPARE(outcome.summary, QStringLiteral("The instruction file was empty."));
    QCOMPARE(outcome.details, QString());
    QVERIFY(!outcome.revert_offered);
    QCOMPARE(running, 0);
    QVERIFY(!project.exists(QStringLiteral(".backup")));
}

void TestChangeRunner::completed_run_reports_live_state_data()
{
    QTest::addColumn<int>("live"); // -1: no hook, 0: off, 1: on
    QTest::addColumn<QString>("summary");
    // A missing hook and a hook that returns false must give the same summary; only a true result
    // reports updated live code.
    QTest::newRow("no live hook") << -1 << QStringLiteral("1 operations finished. Live sync is off.");
    QTest::newRow("live off") << 0 << QStringLiteral("1 operations finished. Live sync is off.");
    QTest::newRow("live on") << 1 << QStringLiteral("1 operations finished. Live code updated.");
}

void TestChangeRunner::completed_run_reports_live_state()
{
    QFETCH(int, live);
    QFETCH(QString, summary);
    ProjectFixture project;
    ChangeRunner runner(project.root());
    int running = 0;
    int completed = 0;
    // Hooks is filled by position: first the one called when work starts, then the completed one,
    // whose bool says whether live code was updated.
    ChangeRunner::Hooks hooks{[&] { ++running; }, {}};
    // Live sharing reads the project in this hook: the journal must be gone by then.
    if (live >= 0) {
        hooks.completed = [&] {
            ++completed;
            // QVERIFY contains a plain return, which does not compile in a lambda that returns
            // bool. The checks therefore sit in an inner lambda returning void, and a failed check
            // leaves only that one.
            [&] {
                QVERIFY(!project.exists(QStringLiteral(".backup/c.journal")));
                QVERIFY(project.exists(QStringLiteral(".backup/c.bak")));
            }();
            return live == 1;
        };
    }
    const RunOutcome outcome =
        runner.run_instructions(actions(R"([{"operation":"create","mode":"folder","path":"d"}])"), QStringLiteral("c.json"), hooks);
    QVERIFY(outcome.success);
    QCOMPARE(outcome.title, QStringLiteral("Execution Complete"));
    QCOMPARE(outcome.summary, summary);
    QCOMPARE(outcome.details, QStringLiteral("\u2713 [1/1] Created folder: d"));
    QVERIFY(outcome.revert_offered);
    QCOMPARE(running, 1);
    // A hook that is set is called once per run, whatever it returns.
    QCOMPARE(completed, live >= 0 ? 1 : 0);
    QCOMPARE(runner.last_backup_file(), QStringLiteral(".backup/c.bak"));
}

void TestChangeRunner::failure_in_the_middle_keeps_what_ran()
{
    ProjectFixture project;
    project.write(QStringLiteral("a.txt"), "a\n");
    ChangeRunner runner(project.root());
    int completed = 0;
    // Five actions of which the third must fail: the two before it stay done, the two after it are
    // neither run nor logged.
    const RunOutcome outcome = runner.run_instructions(
        actions(R"([{"operation":"create","mode":"folder","path":"d"},
                    {"operation":"create","mode":"line","path":"a.txt","line":1,"content":"x"},
                    {"operation":"delete","mode":"folder","path":"missing"},
                    {"operation":"create","mode":"folder","path":"e"},
                    {"operation":"create","mode":"line","path":"a.txt","line":1,"content":"y"}])"),
        QStringLiteral("/somewhere/changes.json"), {{}, [&] { ++completed; return true; }});
    QVERIFY(!outcome.success);
    QCOMPARE(outcome.title, QStringLiteral("Execution Failed"));
    QCOMPARE(outcome.summary, QStringLiteral("Error at operation 3."));
    QCOMPARE(outcome.details, QStringLiteral("\u2713 [1/5] Created folder: d\n"
                                             "\u2713 [2/5] Added line: 1 to a.txt\n"
                                             "\u2717 [3/5] FAILED: Cannot delete folder 'missing': It does not exist."));
    QVERIFY(outcome.revert_offered);
    // The completed hook is not for failed runs, even when some of their actions took place.
    QCOMPARE(completed, 0);
    // The x of action 2 is there and the y of action 5 is not.
    QCOMPARE(project.read(QStringLiteral("a.txt")), QByteArray("x\na\n"));
    QVERIFY(!project.exists(QStringLiteral("e")));
    // The folder of the instruction file plays no part: /somewhere/changes.json is backed up
    // inside the project. The backup covers just the two actions that ran, the later one first, so
    // that undoing goes from the end back to the start.
    const ActionList backup = BackupFile::read(project.at(QStringLiteral(".backup/changes.bak")));
    QCOMPARE(backup.size(), std::size_t(2));
    QCOMPARE(dump(backup[0]), QStringLiteral(R"({"operation":"delete","mode":"line","path":"a.txt","line":1})"));
    QCOMPARE(dump(backup[1]), QStringLiteral(R"({"operation":"delete","mode":"folder","path":"d"})"));
}

void TestChangeRunner::failure_at_the_first_action_leaves_no_backup()
{
    ProjectFixture project;
    ChangeRunner runner(project.root());
    runner.run_instructions(actions(R"([{"operation":"create","mode":"folder","path":"d"}])"), QStringLiteral("changes.json"));
    // Kept to show that a later run which changes nothing does not replace or renumber this
    // backup.
    const QByteArray old_backup = project.read(QStringLiteral(".backup/changes.bak"));
    QVERIFY(!runner.last_backup_file().isEmpty());

    // The same list again: d now exists, so the first and only action fails.
    const RunOutcome outcome =
        runner.run_instructions(actions(R"([{"operation":"create","mode":"folder","path":"d"}])"), QStringLiteral("changes.json"));
    QCOMPARE(outcome.summary, QStringLiteral("Error at operation 1."));
    QCOMPARE(outcome.details, QStringLiteral("\u2717 [1/1] FAILED: Cannot create folder 'd': It already exists."));
    QVERIFY(!outcome.revert_offered);
    // The runner's value speaks for the latest run, not for the newest file on disk. With nothing
    // to undo it is empty, although changes.bak is still there.
    QCOMPARE(runner.last_backup_file(), QString());
    QCOMPARE(project.read(QStringLiteral(".backup/changes.bak")), old_backup);

    // In a project without a backup folder, such a run leaves none behind.
    ProjectFixture fresh;
    // Deleting a folder fails while it holds something, which gives a first action that fails
    // without any earlier run.
    fresh.write(QStringLiteral("full/x.txt"), "x");
    ChangeRunner fresh_runner(fresh.root());
    const RunOutcome failed =
        fresh_runner.run_instructions(actions(R"([{"operation":"delete","mode":"folder","path":"full"}])"), QStringLiteral("c.json"));
    QVERIFY(!failed.success);
    QVERIFY(!fresh.exists(QStringLiteral(".backup")));
}

void TestChangeRunner::revert_undoes_the_run()
{
    ProjectFixture project;
    project.write(QStringLiteral("src/a.txt"), "one\r\ntwo\r\n");
    const QStringList before = project.snapshot();
    ChangeRunner runner(project.root());
    // The order matters on the way back: lib/x.txt has to be deleted before lib, because a folder
    // that is not empty cannot be deleted.
    runner.run_instructions(actions(R"([{"operation":"create","mode":"folder","path":"lib"},
                                        {"operation":"create","mode":"file","path":"lib/x.txt","content":"x"},
                                        {"operation":"delete","mode":"line","path":"src/a.txt","line":2}])"),
                            QStringLiteral("changes.json"));
    int completed = 0;
    const std::optional<RunOutcome> outcome =
        runner.revert_file(project.at(runner.last_backup_file()), {{}, [&] { ++completed; return false; }});
    QVERIFY(outcome->success);
    QCOMPARE(outcome->title, QStringLiteral("Revert Complete"));
    QCOMPARE(outcome->summary, QStringLiteral("Operations undone. Live sync is off."));
    QCOMPARE(outcome->details, QStringLiteral("\u2713 [1/3] Added line: 2 to src/a.txt\n"
                                              "\u2713 [2/3] Deleted file: lib/x.txt\n"
                                              "\u2713 [3/3] Deleted folder: lib"));
    QVERIFY(!outcome->revert_offered);
    QCOMPARE(completed, 1);
    // Byte for byte as before, CR LF line ends included.
    QCOMPARE(project.read(QStringLiteral("src/a.txt")), QByteArray("one\r\ntwo\r\n"));
    // The pattern drops the entries that start with .backup, which the run added. The list taken
    // before the run needs no filter, since the folder did not exist then.
    QCOMPARE(project.snapshot().filter(QRegularExpression(QStringLiteral("^(?!\\.backup)"))), before);
    // A finished revert neither removes the backup nor makes the runner forget it.
    QVERIFY(project.exists(QStringLiteral(".backup/changes.bak")));
    QCOMPARE(runner.last_backup_file(), QStringLiteral(".backup/changes.bak"));
}

void TestChangeRunner::revert_of_a_deleted_file_brings_its_text_back()
{
    ProjectFixture project;
    // A byte order mark, a two-byte í and a four-byte emoji have to survive the trip through the
    // escaped JSON of the backup.
    project.write(QStringLiteral("notes.md"), "\xEF\xBB\xBF# T\xC3\xADtulo\n\nText \xF0\x9F\x98\x80\n");
    ChangeRunner runner(project.root());
    runner.run_instructions(actions(R"([{"operation":"delete","mode":"file","path":"notes.md"}])"), QStringLiteral("c.json"));
    QVERIFY(!project.exists(QStringLiteral("notes.md")));
    QVERIFY(runner.revert_file(project.at(runner.last_backup_file())).success);
    // Written back with the platform's line separator.
    QCOMPARE(project.read(QStringLiteral("notes.md")), native_text("\xEF\xBB\xBF# T\xC3\xADtulo\n\nText \xF0\x9F\x98\x80\n"));
}

void TestChangeRunner::reset_forgets_the_backup()
{
    ProjectFixture project;
    ChangeRunner runner(project.root());
    QCOMPARE(runner.last_backup_file(), QString());
    runner.run_instructions(actions(R"([{"operation":"create","mode":"folder","path":"d"}])"), QStringLiteral("c.json"));
    QCOMPARE(runner.last_backup_file(), QStringLiteral(".backup/c.bak"));
    // Only the runner's memory is cleared; the file on disk stays and can still be passed to
    // revert_file.
    runner.reset_state();
    QCOMPARE(runner.last_backup_file(), QString());
    QVERIFY(project.exists(QStringLiteral(".backup/c.bak")));
}

void TestChangeRunner::revert_errors_data()
{
    QTest::addColumn<QByteArray>("backup");
    QTest::addColumn<QString>("details_start");
    QTest::newRow("not JSON") << QByteArray("[{\"operation\"") << QStringLiteral("Details: Invalid JSON: ");
    QTest::newRow("not an array") << QByteArray("{\"operation\":\"delete\"}")
                                  << QStringLiteral("Details: The backup file does not hold a list of actions.");
    // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte, so decoding fails before
    // any JSON is parsed.
    QTest::newRow("not UTF-8") << QByteArray("[\"\xc3\x28\"]") << QStringLiteral("Details: Cannot read 'c.bak' as UTF-8 text");
}

void TestChangeRunner::revert_errors()
{
    QFETCH(QByteArray, backup);
    QFETCH(QString, details_start);
    ProjectFixture project;
    ChangeRunner runner(project.root());
    // A real run comes first so that last_backup_file points at c.bak; its content is then
    // replaced by the damaged bytes of the row.
    runner.run_instructions(actions(R"([{"operation":"create","mode":"folder","path":"d"}])"), QStringLiteral("c.json"));
    project.write(QStringLiteral(".backup/c.bak"), backup);
    const std::optional<RunOutcome> outcome = runner.revert_file(project.at(runner.last_backup_file()));
    QVERIFY(!outcome->success);
    QCOMPARE(outcome->title, QStringLiteral("Revert Error"));
    QCOMPARE(outcome->summary, QStringLiteral("Could not read the backup file to undo changes."));
    QVERIFY2(outcome->details.startsWith(details_start), qPrintable(outcome->details));
    QVERIFY(!outcome->revert_offered);
    // The whole backup is read before the first undo step, so an unreadable one leaves the run's
    // folder in place.
    QVERIFY(project.exists(QStringLiteral("d")));
}

void TestChangeRunner::revert_stopped_by_a_failure()
{
    ProjectFixture project;
    ChangeRunner runner(project.root());
    // The 7 is valid JSON in a valid list, so reading succeeds and the error comes only when its
    // turn does. By then a has been made, and b must not be.
    project.write(QStringLiteral(".backup/c.bak"), R"([{"operation":"create","mode":"folder","path":"a"}, 7,
                                                      {"operation":"create","mode":"folder","path":"b"}])");
    const RunOutcome outcome = runner.revert_file(project.at(QStringLiteral(".backup/c.bak")));
    QVERIFY(!outcome.success);
    QCOMPARE(outcome.title, QStringLiteral("Revert Failed"));
    QCOMPARE(outcome.summary, QStringLiteral("Could not fully revert."));
    QCOMPARE(outcome.details, QStringLiteral("\u2713 [1/3] Created folder: a\n"
                                             "\u2717 [2/3] FAILED: Invalid action: it is not a JSON object."));
    QVERIFY(!project.exists(QStringLiteral("b")));

    // The system would end the path at U+0000 and delete keep.txt.
    project.write(QStringLiteral("keep.txt"), "kept\n");
    // In the raw string the escape reaches the file as written, and the JSON parser turns it into
    // a real U+0000 in the path.
    project.write(QStringLiteral(".backup/zero_char.bak"), R"([{"operation":"delete","mode":"file","path":"keep.txt\u0000.bak"}])");
    const RunOutcome nul = runner.revert_file(project.at(QStringLiteral(".backup/zero_char.bak")));
    // The message shows the character as a visible escape, so the whole path can be read.
    QCOMPARE(nul.details, QStringLiteral("\u2717 [1/1] FAILED: Path 'keep.txt\\u0000.bak' holds the character U+0000."));
    QCOMPARE(project.read(QStringLiteral("keep.txt")), QByteArray("kept\n"));

    // A list with no actions counts as a completed revert with an empty log, not as a damaged
    // backup.
    project.write(QStringLiteral(".backup/empty.bak"), "[]");
    const RunOutcome empty = runner.revert_file(project.at(QStringLiteral(".backup/empty.bak")));
    QVERIFY(empty.success);
    QCOMPARE(empty.title, QStringLiteral("Revert Complete"));
    QCOMPARE(empty.details, QString());
}

// A second run of a file of the same name keeps the first run's backup: the newest
// is <stem>.bak, older ones are numbered, and each still undoes its own run.
void TestChangeRunner::same_name_keeps_older_backups()
{
    ProjectFixture project;
    ChangeRunner runner(project.root());
    // The folders a and b do not count for the backup's name, so all three runs ask for
    // changes.bak.
    runner.run_instructions(actions(R"([{"operation":"create","mode":"folder","path":"first"}])"), QStringLiteral("a/changes.json"));
    runner.run_instructions(actions(R"([{"operation":"create","mode":"folder","path":"second"}])"), QStringLiteral("b/changes.json"));
    runner.run_instructions(actions(R"([{"operation":"create","mode":"folder","path":"third"}])"), QStringLiteral("changes.json"));
    // entryList sorts by name, which makes the comparison stable.
    QCOMPARE(QDir(project.at(QStringLiteral(".backup"))).entryList(QDir::Files),
             (QStringList{QStringLiteral("changes.bak"), QStringLiteral("changes.bak.~1~"), QStringLiteral("changes.bak.~2~")}));
    QCOMPARE(runner.last_backup_file(), QStringLiteral(".backup/changes.bak"));

    // Three reverts, starting with the newest backup. Had one run overwritten another's backup,
    // its folder would still be there in the check that follows.
    for (const char* backup : {"changes.bak", "changes.bak.~2~", "changes.bak.~1~"})
        QCOMPARE(runner.revert_file(project.at(QStringLiteral(".backup/") + QLatin1String(backup))).title,
                 QStringLiteral("Revert Complete"));
    for (const char* folder : {"first", "second", "third"})
        QVERIFY(!project.exists(QLatin1String(folder)));
}

// A revert stopped part-way (here by a full disk) leaves its journal; the next one
// undoes that part first, so no line is added twice.
void TestChangeRunner::a_revert_cut_short_is_retried_from_the_start()
{
    NEEDS_FILE_SIZE_LIMIT();
    ProjectFixture project;
    project.write(QStringLiteral("small.txt"), "a\nb\n");
    // 2,001 bytes, well above the limit of 1,024 set for the revert, while small.txt stays far
    // below it.
    project.write(QStringLiteral("big.txt"), QByteArray(2000, 'x') + '\n');
    ChangeRunner runner(project.root());
    const QStringList before = project.snapshot();
    // Undone from the end: the big file's line comes back last, and its write fails.
    const RunOutcome run = runner.run_instructions(actions(R"([{"operation":"delete","mode":"line","path":"big.txt","line":1},
                                                             {"operation":"create","mode":"folder","path":"made"},
                                                             {"operation":"delete","mode":"line","path":"small.txt","line":2}])"),
                                                   QStringLiteral("c.json"));
    QVERIFY2(run.success, qPrintable(run.details));
    const QString backup = project.at(QStringLiteral(".backup/c.bak"));

    RunOutcome cut;
    // The first two undo steps succeed: b returns to small.txt and made is deleted. The third has
    // to write 2,001 bytes to big.txt and fails.
    with_file_size_limit(1024, [&] { cut = runner.revert_file(backup); });
    QCOMPARE(cut.title, QStringLiteral("Revert Failed"));
    QVERIFY2(cut.details.contains(QStringLiteral("\u2713 [2/3] Deleted folder: made")), qPrintable(cut.details));
    // The journal of a revert is named after its backup. Finding it is how the next revert knows
    // that an earlier one did not finish.
    QVERIFY(project.exists(QStringLiteral(".backup/c.bak.reverting")));

    // The same call without the limit. It first takes back the two steps that were done and then
    // runs all three from a known state.
    const RunOutcome again = runner.revert_file(backup);
    QCOMPARE(again.title, QStringLiteral("Revert Complete"));
    QVERIFY(again.details.startsWith(QLatin1String("An earlier revert of c.bak was cut short; what it did was undone first.\n")));
    // Starting over without taking the first step back would have left a, b, b.
    QCOMPARE(project.read(QStringLiteral("small.txt")), QByteArray("a\nb\n"));
    QVERIFY(!project.exists(QStringLiteral(".backup/c.bak.reverting")));
    QCOMPARE(project.snapshot().filter(QRegularExpression(QStringLiteral("^(?!\\.backup)"))),
             before.filter(QRegularExpression(QStringLiteral("^(?!\\.backup)"))));
}

// With no place for the record that undoes it, a change is not made.
void TestChangeRunner::unwritable_backup_disables_roll_back()
{
    ProjectFixture project;
    ChangeRunner runner(project.root());
    // A run that works, so that the runner has a backup to remember before the folder is lost.
    runner.run_instructions(actions(R"([{"operation":"create","mode":"folder","path":"d"}])"), QStringLiteral("c.json"));
    QVERIFY(QDir(project.at(QStringLiteral(".backup"))).removeRecursively());
    // A plain file now has the folder's name, so no journal can be made.
    project.write(QStringLiteral(".backup"), "a file");

    const RunOutcome outcome =
        runner.run_instructions(actions(R"([{"operation":"create","mode":"folder","path":"e"}])"), QStringLiteral("c.json"));
    QVERIFY(!outcome.success);
    QCOMPARE(outcome.summary, QStringLiteral("Error at operation 1."));
    // The undo record is written ahead of the change it belongs to. When that fails, the action
    // fails too, and the cause is given in brackets.
    QCOMPARE(outcome.details, QStringLiteral("\u2717 [1/1] FAILED: Cannot keep the record that undoes this change "
                                             "(Not a directory: '.backup/c.journal'); nothing was changed."));
    QVERIFY(!outcome.revert_offered);
    // The path of the earlier run must not linger here, since that backup is gone and this run
    // made none.
    QCOMPARE(runner.last_backup_file(), QString());
    QVERIFY(!project.exists(QStringLiteral("e")));

    // When only the backup file cannot be written, the journal stays to undo the run.
    QVERIFY(QFile::remove(project.at(QStringLiteral(".backup"))));
    // A folder named c.bak blocks the backup file but not c.journal beside it, so the actions run
    // and only the last step fails.
    QDir().mkpath(project.at(QStringLiteral(".backup/c.bak")));
    const RunOutcome kept =
        runner.run_instructions(actions(R"([{"operation":"create","mode":"folder","path":"e"}])"), QStringLiteral("c.json"));
    // The actions all took place, so the run is a success, but without a backup no revert is
    // offered. The details name the command that undoes the run from its journal.
    QVERIFY(kept.success);
    QVERIFY(!kept.revert_offered);
    QVERIFY2(kept.details.endsWith(QLatin1String(" To undo the run, use: zozir revert .backup/c.journal")),
             qPrintable(kept.details));
    // revert_file takes a journal as well as a backup, and removes the journal once its changes
    // are undone.
    const RunOutcome undone = runner.revert_file(project.at(QStringLiteral(".backup/c.journal")));
    QCOMPARE(undone.title, QStringLiteral("Revert Complete"));
    QVERIFY(!project.exists(QStringLiteral("e")));
    QVERIFY(!project.exists(QStringLiteral(".backup/c.journal")));
}

// Line edits held in memory must leave exactly what one write per action leaves:
// files, log, reverse actions and the point where a run stops.
void TestChangeRunner::line_edits_match_one_write_per_action()
{
    NEEDS_LINKS();
    const ActionList plan = actions(R"([
        {"operation":"create","mode":"line","path":"a.txt","line":2,"content":"A2"},
        {"operation":"create","mode":"line","path":"a.txt","line":9,"content":"multi\nline\r\nwith CR\rend"},
        {"operation":"delete","mode":"line","path":"a.txt","line":10},
        {"operation":"delete","mode":"line","path":"a.txt","line":4},
        {"operation":"create","mode":"line","path":"alias/../a.txt","line":1,"content":"via dot-dot"},
        {"operation":"create","mode":"line","path":"link.txt","line":3,"content":"via link"},
        {"operation":"create","mode":"line","path":"b.txt","line":1,"content":"B1"},
        {"operation":"delete","mode":"line","path":"a.txt","line":1},
        {"operation":"create","mode":"line","path":"b.txt","line":3,"content":"\u2028B3"},
        {"operation":"delete","mode":"file","path":"b.txt"},
        {"operation":"create","mode":"file","path":"b.txt","content":"new b\n"},
        {"operation":"delete","mode":"line","path":"b.txt","line":1},
        {"operation":"create","mode":"line","path":"a.txt","line":1,"content":"last"},
        {"operation":"delete","mode":"line","path":"a.txt","line":99},
        {"operation":"create","mode":"line","path":"a.txt","line":1,"content":"never"}])");

    const auto lay_out = [](const ProjectFixture& project) {
        // A byte order mark, mixed line ends, a vertical tab and no final line end, all of which
        // the edits must carry through. The literal is split before "four" because its f would
        // otherwise be read as part of the \x0b escape.
        project.write(QStringLiteral("a.txt"), "\xEF\xBB\xBF" "one\r\ntwo\nthree\x0b" "four");
        project.write(QStringLiteral("b.txt"), "b\n");
        QDir().mkpath(project.at(QStringLiteral("alias_target")));
        make_link(QStringLiteral("alias_target"), project.at(QStringLiteral("alias")));
        // The link and a.txt are one file. Held as two texts, the later write would wipe out the
        // edits of the other.
        make_link(QStringLiteral("a.txt"), project.at(QStringLiteral("link.txt")));
    };

    // Both projects start from the same layout; this one goes through the runner, the other
    // through one FileOperator per action as the yardstick.
    ProjectFixture batched;
    lay_out(batched);
    ChangeRunner runner(batched.root());
    const RunOutcome outcome = runner.run_instructions(plan, QStringLiteral("plan.json"));

    ProjectFixture single;
    lay_out(single);
    QStringList log;
    ActionList reverse_actions;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const QString position = QStringLiteral("[%1/%2] ").arg(i + 1).arg(plan.size());
        try {
            // A new FileOperator for each action reads the file from disk and writes it back, so
            // nothing is held over to the next one.
            auto [message, reverse] = FileOperator(plan[i], single.root()).run();
            log.append(QStringLiteral("\u2713 ") + position + message);
            // save_backup reverses the whole list later, so the steps of one action go in
            // backwards here. Steps u1, u2 are added as u2, u1 and come out as u1, u2 again, with
            // later actions ahead of earlier ones.
            reverse_actions.insert(reverse_actions.end(), reverse.rbegin(), reverse.rend());
        } catch (const EngineError& error) {
            log.append(QStringLiteral("\u2717 ") + position + QStringLiteral("FAILED: ") + error.message());
            // The runner stops at its first failure, so the yardstick must too, or the log and the
            // files would differ.
            break;
        }
    }
    // Written under the name the runner uses, so that plan.bak is part of the comparison of the
    // two projects.
    BackupFile::save_backup(single.at(QStringLiteral(".backup/plan.bak")), reverse_actions);

    QCOMPARE(outcome.details, log.join(QLatin1Char(0x0a)));
    QCOMPARE(outcome.summary, QStringLiteral("Error at operation 14."));
    QCOMPARE(outcome.details, log.join(QLatin1Char('\n')));
    // What the run left, for its revert, is the batched run's own.
    QCOMPARE(batched.snapshot().filter(QRegularExpression(QStringLiteral("^(?!\\.backup/(results|plan\\.bak\\.state))"))),
             single.snapshot());
}

// When holding line edits back means a failed write is only seen later, the run
// still fails at the action whose own write fails, with the same state on disk.
void TestChangeRunner::lost_write_fails_at_the_action_that_made_it()
{
    NEEDS_FILE_SIZE_LIMIT();
    ProjectFixture project;
    project.write(QStringLiteral("a.txt"), "a\n");
    // Actions 2 and 3 edit the same file and could be written together, which is what makes this
    // failure hard to place.
    ActionList plan = actions(R"([{"operation":"create","mode":"file","path":"ok.txt","content":"ok"},
                                  {"operation":"create","mode":"line","path":"a.txt","line":1,"content":"small"},
                                  {"operation":"create","mode":"line","path":"a.txt","line":2},
                                  {"operation":"create","mode":"folder","path":"z"}])");
    // 4,096 bytes in one line take a.txt past the limit of 2,048. Without them it is 8 bytes,
    // "small\na\n", and fits.
    plan[2].with_content(std::string(4096, 'x'));

    ChangeRunner runner(project.root());
    RunOutcome outcome;
    with_file_size_limit(2048, [&] { outcome = runner.run_instructions(plan, QStringLiteral("c.json")); });

    // Written in one go, both edits would be lost and action 2 reported as done. The log must
    // blame action 3 alone.
    QCOMPARE(outcome.details, QStringLiteral("\u2713 [1/4] Created file: ok.txt\n"
                                             "\u2713 [2/4] Added line: 1 to a.txt\n"
                                             "\u2717 [3/4] FAILED: File too large: 'a.txt'"));
    // The edit of action 2 has to be on disk although the write that held both edits could not be
    // made.
    QCOMPARE(project.read(QStringLiteral("a.txt")), QByteArray("small\na\n"));
    QVERIFY(!project.exists(QStringLiteral("z")));
    QVERIFY(outcome.revert_offered);
    // One undo step each for actions 1 and 2; the failed action 3 adds none.
    QCOMPARE(BackupFile::read(project.at(QStringLiteral(".backup/c.bak"))).size(), std::size_t(2));
}

// A run may fill at most a million empty lines in all, not a million per action: a
// small file of far-flung inserts would otherwise write a file of any size.
// A run may fill only so many empty lines in all, not so many per action: a small
// file of far-flung inserts would otherwise write a file of any size.
void TestChangeRunner::filler_lines_are_limited_for_the_whole_run()
{
    ProjectFixture project;
    project.write(QStringLiteral("a.txt"), "a\n");
    ChangeRunner runner(project.root());
    const RunOutcome first = runner.run_instructions(
        actions(R"([{"operation":"create","mode":"line","path":"a.txt","line":60000,"content":"x"},
                    {"operation":"create","mode":"line","path":"a.txt","line":120000,"content":"y"}])"),
        QStringLiteral("c.json"));
    QCOMPARE(first.summary, QStringLiteral("Error at operation 2."));
    QVERIFY(first.details.endsWith(QLatin1String("FAILED: Cannot add line 120000 to 'a.txt': the run would add more "
                                                 "than 100000 empty lines to reach it.")));
    const RunOutcome second = runner.run_instructions(
        actions(R"([{"operation":"create","mode":"line","path":"a.txt","line":120000,"content":"y"}])"),
        QStringLiteral("d.json"));
    QVERIFY(second.success); // a new run has its own allowance
}

// The backup folder is confined like an action's path: a link out of the project
// takes nothing there, and the run changes nothing.
void TestChangeRunner::a_backup_folder_linked_elsewhere_is_refused()
{
    NEEDS_LINKS();
    ProjectFixture project;
    // The base folder lies outside the project root, so a link to this place leaves the project.
    const QString outside = project.base() + QStringLiteral("/elsewhere");
    QDir().mkpath(outside);
    QVERIFY(make_link(outside, project.at(QStringLiteral(".backup"))));
    project.write(QStringLiteral("a.txt"), "a\n");
    const QStringList before = project.snapshot();

    ChangeRunner runner(project.root());
    // Deleting a file needs its text kept for the undo, so a run that followed the link would
    // write to the other folder first.
    const RunOutcome outcome = runner.run_instructions(
        actions(R"([{"operation":"delete","mode":"file","path":"a.txt"}])"), QStringLiteral("c.json"));
    QVERIFY(!outcome.success);
    // The path in the message is one inside .backup, not a.txt: the action's own path is fine and
    // the folder for its record is what gets refused.
    QCOMPARE(outcome.details,
             QStringLiteral("\u2717 [1/1] FAILED: Path '.backup/x' leads outside the project folder."));
    QCOMPARE(project.snapshot(), before);
    // Hidden entries are listed too, because a name with a leading dot would otherwise go
    // unnoticed.
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// A journal as a killed run leaves it: each record's check decides whether its
// change took place; only those are undone.
void TestChangeRunner::an_interrupted_run_is_undone_from_its_journal()
{
    ProjectFixture project;
    project.write(QStringLiteral("a.txt"), "one\r\ntwo\r\n");
    project.write(QStringLiteral("gone.txt"), native_text("bye\n")); // as its revert writes it
    const QStringList before = project.snapshot();
    const ActionList plan = actions(R"([
        {"operation":"create","mode":"folder","path":"d"},
        {"operation":"create","mode":"line","path":"a.txt","line":2,"content":"1.5"},
        {"operation":"delete","mode":"file","path":"gone.txt"},
        {"operation":"create","mode":"file","path":"d/new.txt","content":"new"}])");
    ChangeRunner runner(project.root());
    // A complete run puts the files in their final state; the steps below turn that into the state
    // of a run that was killed.
    QVERIFY(runner.run_instructions(plan, QStringLiteral("c.json")).success);
    // Rebuild what the journal held before the backup replaced it, as if the run had
    // been killed just before its last change reached the disk.
    QVERIFY(QFile::remove(project.at(QStringLiteral("d/new.txt"))));
    // The finished run has swapped its journal for a backup; this goes, and the journal is written
    // by hand.
    QVERIFY(QFile::remove(project.at(QStringLiteral(".backup/c.bak"))));
    // One JSON record per line, in the order of the actions. "exists" and "missing" look at the
    // path, and "content" compares the hash of the file with the one before and the one after the
    // change: a.txt now holds one, 1.5, two and matches "new". The last record is cut off in the
    // middle, as a kill can leave it, and has to be ignored.
    project.write(QStringLiteral(".backup/c.journal"),
                  QByteArray(R"({"check":"exists","path":"d","undo":[{"operation":"delete","mode":"folder","path":"d"}]})") + '\n' +
                  R"({"check":"content","path":"a.txt","old":")" +
                  QByteArray::fromStdString(RunJournal::content_hash("one\r\ntwo\r\n")) + R"(","new":")" +
                  QByteArray::fromStdString(RunJournal::content_hash("one\r\n1.5\r\ntwo\r\n")) +
                  R"(","undo":[{"operation":"delete","mode":"line","path":"a.txt","line":2}]})" + '\n' +
                  R"({"check":"missing","path":"gone.txt","undo":[{"operation":"create","mode":"file","path":"gone.txt","content":"bye\n"}]})" + '\n' +
                  R"({"check":"exists","path":"d/new.txt","undo":[{"operation":"delete","mode":"file","path":"d/new.txt"}]})" + '\n' +
                  R"({"check":"exists","path":"d/cut)");
    const RunOutcome outcome = runner.revert_file(project.at(QStringLiteral(".backup/c.journal")));
    QCOMPARE(outcome.title, QStringLiteral("Revert Complete"));
    // Three steps, not four: the skipped record is not counted. They run from the last change to
    // the first, and the folder d goes last, when it is empty.
    QCOMPARE(outcome.details, QStringLiteral("\u2713 [1/3] Created file: gone.txt\n"
                                             "\u2713 [2/3] Removed line: 2 from a.txt\n"
                                             "\u2713 [3/3] Deleted folder: d"));
    QCOMPARE(project.snapshot().filter(QRegularExpression(QStringLiteral("^(?!\\.backup)"))), before);
    QVERIFY(!project.exists(QStringLiteral(".backup/c.journal")));
}

// A run on record names the paths it acts on before it writes anything; what a kill
// left beside them goes at the next start, and the journal stays to be reverted.
void TestChangeRunner::leftover_temp_files_are_cleaned_where_journals_say()
{
    ProjectFixture project;
    project.write(QStringLiteral("src/a.txt"), "a\n");
    // The number in the name is the process that made the file. The folder is one the journal
    // names and the process does not run, so this file is to be removed.
    project.write(QStringLiteral("src/.zozir-2147483646-AbCdEf"), "half a write"); // no such process runs
    // A process that runs may be just about to lock the file it made: it stays.
    const QString running = QStringLiteral("src/.zozir-%1-AbCdEf").arg(QCoreApplication::applicationPid());
    project.write(running, "being written");
    // The process is just as dead here, but a revert may still need a copy of old bytes, so
    // cleaning must leave it.
    project.write(QStringLiteral("src/.zozir-copy-2147483646-AbCdEf"), "old bytes a journal may need");
    // Same name as the one to be removed, but in a folder that no path of the journal lies in:
    // cleaning does not search the whole project.
    project.write(QStringLiteral("other/.zozir-2147483646-AbCdEf"), "nowhere the run acted");
    // Naming src/a.txt makes src a folder to clean. The second path leads out of the project and
    // must not stop the cleaning of the first.
    project.write(QStringLiteral(".backup/plan.journal"), R"({"check":"run","paths":["src/a.txt","../outside"],"undo":[]})"
                                                          "\n");
    ChangeRunner(project.root()).remove_leftover_temp_files();
    QVERIFY(!project.exists(QStringLiteral("src/.zozir-2147483646-AbCdEf")));
    QVERIFY(project.exists(running));
    QVERIFY(project.exists(QStringLiteral("src/.zozir-copy-2147483646-AbCdEf")));
    QVERIFY(project.exists(QStringLiteral("other/.zozir-2147483646-AbCdEf")));
    QVERIFY(project.exists(QStringLiteral(".backup/plan.journal")));

    // Reverting such a journal undoes nothing and removes it.
    const RunOutcome reverted = ChangeRunner(project.root()).revert_file(project.at(QStringLiteral(".backup/plan.journal")));
    QVERIFY2(reverted.success, qPrintable(reverted.details));
    QVERIFY(!project.exists(QStringLiteral(".backup/plan.journal")));
}

void TestChangeRunner::a_revert_keeps_the_users_later_edits_data()
{
    // The empty result of the refused rows doubles as the sign that a refusal is expected, so this
    // table cannot describe a revert that leaves an empty file.
    QTest::addColumn<QByteArray>("edit");   // notes.txt after the run, as the user left it
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("result"); // after the revert
    // What the run leaves, with its own line as the third. The rows below change this text as a
    // user might.
    const QByteArray after_run = "todo: nothing\nalpha\nadded by the AI\nbeta\ngamma\n";
    QTest::newRow("untouched") << after_run << QStringLiteral("Revert Complete")
                               << QByteArray("todo: nothing\nalpha\nbeta\ngamma\n");
    QTest::newRow("a line added at the top") << "new first line\n" + after_run << QStringLiteral("Revert Complete")
                                             << QByteArray("new first line\ntodo: nothing\nalpha\nbeta\ngamma\n");
    // A change below the run's line does not move it, and the new last line has to stay.
    QTest::newRow("a line edited further down") << QByteArray("todo: nothing\nalpha\nadded by the AI\nbeta\ngamma\nDELTA\n")
                                                << QStringLiteral("Revert Complete")
                                                << QByteArray("todo: nothing\nalpha\nbeta\ngamma\nDELTA\n");
    // The line is part the run's and part the user's. Deleting it would lose the user's words, so
    // the revert is refused.
    QTest::newRow("the run's line edited") << QByteArray("todo: nothing\nalpha\nadded by the AI, then by me\nbeta\ngamma\n")
                                           << QStringLiteral("Revert Refused") << QByteArray();
    // The run's line is unchanged here, but an edit that touches it directly counts as meeting it
    // and is refused as well.
    QTest::newRow("a line added right after the run's")
        << QByteArray("todo: nothing\nalpha\nadded by the AI\nmine\nbeta\ngamma\n") << QStringLiteral("Revert Refused")
        << QByteArray();
}

// The run adds line 3; the user edits the file; the revert takes the run's line out
// wherever it went and keeps the user's edits, or refuses where they meet it.
void TestChangeRunner::a_revert_keeps_the_users_later_edits()
{
    QFETCH(QByteArray, edit);
    QFETCH(QString, title);
    QFETCH(QByteArray, result);
    ProjectFixture project;
    project.write(QStringLiteral("notes.txt"), "todo: nothing\nalpha\nbeta\ngamma\n");
    ChangeRunner runner(project.root());
    QVERIFY(runner.run_instructions(actions(R"([{"operation":"create","mode":"line","path":"notes.txt","line":3,
                                                 "content":"added by the AI"}])"),
                                    QStringLiteral("plan.json"))
                .success);
    // Saved after the run and before the revert, as a user's editor would do it.
    project.write(QStringLiteral("notes.txt"), edit);
    const RunOutcome outcome = runner.revert_file(project.at(QStringLiteral(".backup/plan.bak")));
    QCOMPARE(outcome.title, title);
    // Callers can tell a refusal from a failure by this flag, without reading the title.
    QCOMPARE(outcome.revert_refused, result.isEmpty());
    // A refused revert must leave the file as the user saved it, byte for byte.
    QCOMPARE(project.read(QStringLiteral("notes.txt")), result.isEmpty() ? edit : result);
    if (result.isEmpty())
        QVERIFY2(outcome.details.startsWith(QStringLiteral("notes.txt: you changed it since the run")), qPrintable(outcome.details));
}

void TestChangeRunner::a_revert_run_twice_changes_nothing()
{
    ProjectFixture project;
    project.write(QStringLiteral("a.txt"), "one\ntwo\n");
    ChangeRunner runner(project.root());
    // Its first reverse action is a line action: run again, it would remove a line.
    QVERIFY(runner.run_instructions(actions(R"([{"operation":"create","mode":"line","path":"a.txt","line":2,"content":"x"},
                                               {"operation":"create","mode":"line","path":"a.txt","line":1,"content":"y"}])"),
                                    QStringLiteral("plan.json"))
                .success);
    const QString backup = project.at(QStringLiteral(".backup/plan.bak"));
    QCOMPARE(runner.revert_file(backup).title, QStringLiteral("Revert Complete"));
    QCOMPARE(project.read(QStringLiteral("a.txt")), QByteArray("one\ntwo\n"));
    const RunOutcome again = runner.revert_file(backup);
    // A backup that was already reverted is a success with nothing done, so asking twice is no
    // error.
    QCOMPARE(again.title, QStringLiteral("Nothing to Revert"));
    QVERIFY(again.success);
    QCOMPARE(project.read(QStringLiteral("a.txt")), QByteArray("one\ntwo\n"));
    // A new run of the same name has a backup of its own, which reverts.
    QVERIFY(runner.run_instructions(actions(R"([{"operation":"create","mode":"line","path":"a.txt","line":1,"content":"z"}])"),
                                    QStringLiteral("plan.json"))
                .success);
    QCOMPARE(runner.revert_file(backup).title, QStringLiteral("Revert Complete"));
    QCOMPARE(project.read(QStringLiteral("a.txt")), QByteArray("one\ntwo\n"));
}

// A backup from before runs kept what they left cannot tell the user's edits from the
// run's: it is refused unless the user says to revert it as it stands.
void TestChangeRunner::an_old_backup_of_lines_is_reverted_only_as_written()
{
    ProjectFixture project;
    project.write(QStringLiteral("a.txt"), "one\nx\ntwo\n");
    project.write(QStringLiteral(".backup/old.bak"), R"([{"operation":"delete","mode":"line","path":"a.txt","line":2}])");
    ChangeRunner runner(project.root());
    const RunOutcome refused = runner.revert_file(project.at(QStringLiteral(".backup/old.bak")));
    QCOMPARE(refused.title, QStringLiteral("Revert Refused"));
    // The refusal has to name the command that gets past it, with the path of this backup.
    QVERIFY(refused.details.contains(QStringLiteral("zozir revert --as-written .backup/old.bak")));
    QCOMPARE(project.read(QStringLiteral("a.txt")), QByteArray("one\nx\ntwo\n"));
    QVERIFY(runner.revert_file(project.at(QStringLiteral(".backup/old.bak")), {}, ChangeRunner::RevertLines::AsWritten).success);
    QCOMPARE(project.read(QStringLiteral("a.txt")), QByteArray("one\ntwo\n"));
}

void TestChangeRunner::journal_copies_elsewhere_are_refused_data()
{
    QTest::addColumn<QByteArray>("copy");
    QTest::newRow("outside the project") << QByteArray("../victim.txt");
    QTest::newRow("another file of the project") << QByteArray("keep.txt");
    // The name has the form of a real copy, but a.txt lies in the project root, so its copy would
    // have to be there too. A check of the name alone would let this through.
    QTest::newRow("a copy's name in another folder") << QByteArray("other/.zozir-copy-1-AbCdEf");
    // An absolute path must be refused whatever its file name looks like.
    QTest::newRow("absolute") << QByteArray("/tmp/.zozir-copy-1-AbCdEf");
}

// A journal is read from the disk: the copy of old bytes it names is used (and removed)
// only where an in-place write makes one, beside the file it belongs to.
void TestChangeRunner::journal_copies_elsewhere_are_refused()
{
    QFETCH(QByteArray, copy);
    ProjectFixture project;
    project.write(QStringLiteral("a.txt"), "one\nnew\n");
    project.write(QStringLiteral("keep.txt"), "kept\n");
    project.write(QStringLiteral("other/.zozir-copy-1-AbCdEf"), "kept\n");
    // Lies beside the project root, where ../victim.txt leads, and so is written with QFile and
    // the base path.
    QFile victim(project.base() + QStringLiteral("/victim.txt"));
    QVERIFY(victim.open(QIODevice::WriteOnly));
    victim.write("outside\n");
    victim.close();
    // Both kinds of journal name copies: the one of a run and the one of a revert that was cut
    // short.
    for (const QString& suffix : {QStringLiteral(".journal"), QStringLiteral(".bak.reverting")}) {
        // The "new" hash matches a.txt as it is now, so the record counts as a change that took
        // place and its undo would go ahead. The copy's path is then the only ground for refusing
        // it.
        project.write(QStringLiteral(".backup/c") + suffix,
                      R"({"check":"content","path":"a.txt","old":")" +
                          QByteArray::fromStdString(RunJournal::content_hash("one\n")) + R"(","new":")" +
                          QByteArray::fromStdString(RunJournal::content_hash("one\nnew\n")) + R"(","copy":")" + copy +
                          R"(","undo":[{"operation":"delete","mode":"line","path":"a.txt","line":2}]})" + '\n');
        // A run's journal is reverted directly, but one left by a revert is picked up through its
        // backup, so c.bak has to exist in that round.
        const QString file = suffix == QLatin1String(".journal") ? QStringLiteral(".backup/c.journal") : QStringLiteral(".backup/c.bak");
        if (file.endsWith(QLatin1String(".bak")))
            project.write(file, "[]");
        const RunOutcome outcome = ChangeRunner(project.root()).revert_file(project.at(file));
        QVERIFY2(!outcome.success && outcome.details.contains(QStringLiteral("which no run makes")), qPrintable(outcome.details));
        QVERIFY(QFileInfo::exists(project.base() + QStringLiteral("/victim.txt")));
        QCOMPARE(project.read(QStringLiteral("keep.txt")), QByteArray("kept\n"));
        QVERIFY(project.exists(QStringLiteral("other/.zozir-copy-1-AbCdEf")));
        // The refusal comes before any undo step, so the run's line is still there.
        QCOMPARE(project.read(QStringLiteral("a.txt")), QByteArray("one\nnew\n"));
        // Removed so that the next round finds only the journal it writes itself.
        QFile::remove(project.at(QStringLiteral(".backup/c") + suffix));
    }
}

// Needs no display, like the backup tests, and includes its moc output for the same reason.
QTEST_GUILESS_MAIN(TestChangeRunner)
#include "tst_change_runner.moc"
