#include "support/program_run.h"
#include "support/project_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

// Rounds of each kind: fewer under wine, where starting a process takes a second.
#ifdef Q_OS_WIN
constexpr int RUN_ROUNDS = 20;
constexpr int REVERT_ROUNDS = 15;
#else
constexpr int RUN_ROUNDS = 50;
constexpr int REVERT_ROUNDS = 30;
#endif

// `zozir apply` killed at random moments: whatever the run left in .backup/ must take
// the project back to exactly where it was before the run.
class TestKillSafety : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killed_runs_revert_exactly();
    void killed_reverts_finish_exactly();
    void a_kill_in_the_first_write_leaves_nothing_behind();

private:
    // Starts zozir with `arguments` in the project and kills it at a random moment
    // of about `duration_ns`; true when it was killed before it ended.
    static bool run_and_kill(const ProjectFixture& project, const QStringList& arguments, qint64 duration_ns,
                             QRandomGenerator& random);
    static QString undo_file(const ProjectFixture& project);
    static void compare_trees(const QStringList& before, const QStringList& after, const QString& what);
    static void lay_out(const ProjectFixture& project);
    static QStringList project_files(const ProjectFixture& project)
    {
        return project.snapshot().filter(QRegularExpression(QStringLiteral("^(?!\\.backup)")));
    }

    QByteArray _plan;
    qint64 _run_ns = 0;
    qint64 _revert_ns = 0;
};

void TestKillSafety::lay_out(const ProjectFixture& project)
{
    for (int file = 0; file < 12; ++file) {
        QByteArray text;
        for (int line = 1; line <= 300; ++line)
            text += "line " + QByteArray::number(line) + (file % 3 == 0 ? "\r\n" : file % 3 == 1 ? "\n" : "\v");
        if (file % 4 == 3)
            text += "no terminator at the end";
        project.write(QStringLiteral("src/f%1.txt").arg(file), text);
    }
    for (int file = 0; file < 40; ++file)
        project.write(QStringLiteral("old/o%1.txt").arg(file), "old " + QByteArray::number(file) + "\r\n");
}

// Line edits that move from file to file (each move writes a file back), file
// deletions and creations, folders: a run of a few hundred milliseconds.
void TestKillSafety::initTestCase()
{
    QByteArray plan = "[";
    const auto add = [&plan](const QByteArray& action) { plan += (plan.size() > 1 ? "," : "") + action; };
    for (int round = 0; round < 6; ++round) {
        for (int file = 0; file < 12; ++file) {
            const QByteArray path = "src/f" + QByteArray::number(file) + ".txt";
            QByteArray lines = "{";
            for (int line = 1; line <= 40; ++line)
                lines += (line > 1 ? ",\"" : "\"") + QByteArray::number(line * 7 + round) + "\":\"r" + QByteArray::number(round) + "\"";
            add(R"({"operation":"create","mode":"line","path":")" + path + R"(","content":)" + lines + "}}");
            add(R"({"operation":"delete","mode":"line","path":")" + path + R"(","content":[5,9,13]})");
        }
        add(R"({"operation":"create","mode":"folder","path":"new)" + QByteArray::number(round) + R"("})");
        for (int file = 0; file < 5; ++file) {
            const QByteArray name = QByteArray::number(round * 5 + file);
            add(R"({"operation":"create","mode":"file","path":"new)" + QByteArray::number(round) + "/n" + name +
                R"(.txt","content":"new\n)" + name + R"("})");
            add(R"({"operation":"delete","mode":"file","path":"old/o)" + name + R"(.txt"})");
        }
    }
    _plan = plan + "]";

    ProjectFixture project;
    lay_out(project);
    project.write(QStringLiteral("../plan.json"), _plan);
    QElapsedTimer timer;
    timer.start();
    const ProgramRun run = ProgramRun::of(QStringLiteral(ZOZIR_EXECUTABLE),
                                          {QStringLiteral("apply"), project.base() + QStringLiteral("/plan.json")},
                                          project.root());
    _run_ns = timer.nsecsElapsed();
    QCOMPARE(run.exit_code, 0);
    QVERIFY(!project.exists(QStringLiteral(".backup/plan.journal")));
    timer.restart();
    const ProgramRun revert = ProgramRun::of(QStringLiteral(ZOZIR_EXECUTABLE),
                                             {QStringLiteral("revert"), QStringLiteral(".backup/plan.bak")}, project.root());
    _revert_ns = timer.nsecsElapsed();
    QCOMPARE(revert.exit_code, 0);
}

bool TestKillSafety::run_and_kill(const ProjectFixture& project, const QStringList& arguments, qint64 duration_ns,
                                  QRandomGenerator& random)
{
    QProcess process;
    process.setWorkingDirectory(project.root());
    process.start(QStringLiteral(ZOZIR_EXECUTABLE), arguments);
    if (!process.waitForStarted())
        return false;
    // A spin, not a sleep: the moment is the test.
    const qint64 moment = qint64(random.bounded(double(duration_ns) * 1.1));
    QElapsedTimer timer;
    timer.start();
    while (timer.nsecsElapsed() < moment && process.state() == QProcess::Running) {
    }
    process.kill(); // SIGKILL; TerminateProcess on Windows
    process.waitForFinished(10000);
    return process.exitStatus() == QProcess::CrashExit;
}

QString TestKillSafety::undo_file(const ProjectFixture& project)
{
    if (project.exists(QStringLiteral(".backup/plan.journal")))
        return QStringLiteral(".backup/plan.journal");
    if (project.exists(QStringLiteral(".backup/plan.bak")))
        return QStringLiteral(".backup/plan.bak");
    return {};
}

void TestKillSafety::compare_trees(const QStringList& before, const QStringList& after, const QString& what)
{
    if (after == before)
        return;
    QStringList extra, missing;
    for (const QString& entry : after)
        if (!before.contains(entry))
            extra.append(entry.left(120));
    for (const QString& entry : before)
        if (!after.contains(entry))
            missing.append(entry.left(120));
    QFAIL(qPrintable(QStringLiteral("%1:\nextra: %2\nmissing: %3")
                         .arg(what, extra.join(QLatin1String(", ")), missing.join(QLatin1String(", ")))));
}

void TestKillSafety::killed_runs_revert_exactly()
{
    QRandomGenerator random(20261215);
    int killed_midway = 0;
    int with_journal = 0;
    for (int round = 0; round < RUN_ROUNDS; ++round) {
        ProjectFixture project;
        lay_out(project);
        project.write(QStringLiteral("../plan.json"), _plan);
        const QStringList before = project_files(project);

        // Killed at a random moment of the run.
        if (run_and_kill(project, {QStringLiteral("apply"), project.base() + QStringLiteral("/plan.json")}, _run_ns, random))
            ++killed_midway;

        const QString undo = undo_file(project);
        with_journal += undo.endsWith(QLatin1String(".journal")) ? 1 : 0;
        if (!undo.isEmpty()) {
            const ProgramRun revert = ProgramRun::of(QStringLiteral(ZOZIR_EXECUTABLE), {QStringLiteral("revert"), undo},
                                                     project.root());
            QVERIFY2(revert.exit_code == 0, qPrintable(QStringLiteral("round %1: %2").arg(round).arg(revert.out.right(400))));
        } else {
            // Killed before its first change: at most a temporary file of a write that
            // never finished is left, and the next run in that folder removes it.
            project.write(QStringLiteral("../next.json"), R"([{"operation":"create","mode":"folder","path":"src/next"},
                                                             {"operation":"delete","mode":"folder","path":"src/next"}])");
            const ProgramRun next = ProgramRun::of(QStringLiteral(ZOZIR_EXECUTABLE),
                                                   {QStringLiteral("apply"), project.base() + QStringLiteral("/next.json")},
                                                   project.root());
            QCOMPARE(next.exit_code, 0);
        }
        compare_trees(before, project_files(project),
                      QStringLiteral("round %1, reverted from '%2'").arg(round).arg(undo));
    }
    qInfo("%d of %d runs were killed before they ended, %d of them with a journal to revert", killed_midway, RUN_ROUNDS,
          with_journal);
    QVERIFY(killed_midway >= RUN_ROUNDS / 2);
    QVERIFY(with_journal >= 5);
}

// A revert killed at any moment, of a backup or of the journal of a run that was killed
// too, and run again: the project is back where it was before the run, byte for byte.
void TestKillSafety::killed_reverts_finish_exactly()
{
    QRandomGenerator random(20261216);
    int reverts_killed = 0;
    int journals = 0;
    int finished_first = 0;
    for (int round = 0; round < REVERT_ROUNDS; ++round) {
        ProjectFixture project;
        lay_out(project);
        project.write(QStringLiteral("../plan.json"), _plan);
        const QStringList before = project_files(project);
        const QStringList apply = {QStringLiteral("apply"), project.base() + QStringLiteral("/plan.json")};
        if (round % 2 == 1) {
            run_and_kill(project, apply, _run_ns, random);
        } else {
            QCOMPARE(ProgramRun::of(QStringLiteral(ZOZIR_EXECUTABLE), apply, project.root()).exit_code, 0);
        }
        const QString undo = undo_file(project);
        if (undo.isEmpty())
            continue; // killed before its first change
        journals += undo.endsWith(QLatin1String(".journal")) ? 1 : 0;

        QString rerun;
        const bool killed = run_and_kill(project, {QStringLiteral("revert"), undo}, _revert_ns, random);
        if (killed) {
            ++reverts_killed;
            if (project.exists(undo)) { // a journal goes once its revert is complete
                const ProgramRun again = ProgramRun::of(QStringLiteral(ZOZIR_EXECUTABLE), {QStringLiteral("revert"), undo},
                                                        project.root());
                // Killed after it ended its work, the first revert left nothing to redo: the
                // second finds the files as the revert makes them and changes nothing.
                const bool done_before = again.out.contains(QLatin1String("Nothing to Revert"));
                finished_first += done_before ? 1 : 0;
                rerun = again.out.left(300) + again.out.right(300);
                QVERIFY2(again.exit_code == 0,
                         qPrintable(QStringLiteral("round %1, %2: %3%4").arg(round).arg(undo, again.out.right(600), again.err.right(300))));
            }
        }
        QVERIFY2(!project.exists(undo + QStringLiteral(".reverting")),
                 qPrintable(QStringLiteral("round %1: %2 left, killed: %3, %4").arg(round).arg(undo).arg(killed).arg(rerun)));
        compare_trees(before, project_files(project),
                      QStringLiteral("round %1, %2 reverted%3").arg(round).arg(undo, killed ? QStringLiteral(" after a kill") : QString()));
    }
    qInfo("%d reverts killed before they ended (%d of them after their last change), %d of journals", reverts_killed,
          finished_first, journals);
    QVERIFY(reverts_killed >= REVERT_ROUNDS * 2 / 5);
}

// Killed while it writes the temporary file of its first change, a run has its journal
// already: zozir finds it, and the next command cleans the half-written copy away; the
// copy is never part of the shared text meanwhile.
void TestKillSafety::a_kill_in_the_first_write_leaves_nothing_behind()
{
    ProjectFixture project;
    QByteArray big;
    while (big.size() < (64 << 20))
        big += "a line of a large file, to be written for a while\n";
    project.write(QStringLiteral("big.txt"), big);
    project.write(QStringLiteral("plan.json"), R"([{"operation":"create","mode":"line","path":"big.txt","content":{"1":"new"}}])");

    QString temp;
    for (int attempt = 0; attempt < 20 && temp.isEmpty(); ++attempt) {
        QProcess run;
        run.setWorkingDirectory(project.root());
        run.start(QStringLiteral(ZOZIR_EXECUTABLE), {QStringLiteral("apply"), QStringLiteral("plan.json")});
        QVERIFY(run.waitForStarted());
        // Kill it the moment its temporary file shows up.
        while (run.state() == QProcess::Running && temp.isEmpty()) {
            const QStringList found = QDir(project.root()).entryList({QStringLiteral(".zozir-*")}, QDir::Files | QDir::Hidden);
            if (!found.isEmpty()) {
                run.kill();
                temp = found.first();
            }
        }
        run.waitForFinished();
        if (temp.isEmpty()) // it finished first: start over
            project.write(QStringLiteral("big.txt"), big);
    }
    QVERIFY2(!temp.isEmpty(), "no run was caught in its first write");
    QVERIFY(project.exists(temp));
    QCOMPARE(QDir(project.at(QStringLiteral(".backup"))).entryList({QStringLiteral("*.journal")}, QDir::Files),
             QStringList{QStringLiteral("plan.journal")});

    const ProgramRun pack = ProgramRun::of(QStringLiteral(ZOZIR_EXECUTABLE), {QStringLiteral("pack"), QStringLiteral(".")},
                                           project.root());
    QCOMPARE(pack.exit_code, 0);
    QVERIFY(!pack.out_bytes.contains(".zozir-"));
    QVERIFY(!project.exists(temp)); // cleaned by that command
    QCOMPARE(project.read(QStringLiteral("big.txt")), big);
}

QTEST_GUILESS_MAIN(TestKillSafety)
#include "tst_kill_safety.moc"
