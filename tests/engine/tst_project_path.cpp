/*
 * Checks how ProjectPath cleans a path's text, how it decides whether a path stays inside a
 * project folder, and which names it rejects for Windows. Cleaning works on the text alone, while
 * confinement follows links on disk, so those tests first build a small tree of folders and links.
 * Constructing a ProjectPath is the check itself: it either gives a target or throws EngineError,
 * whose message the tests look at. The Windows rules are also asked for directly through
 * windows_problem, so their table is checked on other platforms too.
 */
#include "engine/engine_error.h"
#include "engine/project_path.h"
#include "support/project_fixture.h"

#include <QTest>

class TestProjectPath : public QObject
{
    Q_OBJECT

private slots:
    void normalizes_data();
    void normalizes();
    void confines_data();
    void confines();
    void link_loops_fail();
    void windows_rules_data();
    void windows_rules();
};

void TestProjectPath::normalizes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("normalized");
    QTest::newRow("repeated separators") << QStringLiteral("a//b///c") << QStringLiteral("a/b/c");
    QTest::newRow("dot components") << QStringLiteral("./a/./b/.") << QStringLiteral("a/b");
    QTest::newRow("trailing separator") << QStringLiteral("a/b/") << QStringLiteral("a/b");
    // Dropping a/.. by text alone would be wrong when a is a link, since the parent is then that
    // of the link's target; the row deep/../a.txt below depends on this.
    QTest::newRow("dot-dot kept as written") << QStringLiteral("a/../b/..") << QStringLiteral("a/../b/..");
    QTest::newRow("empty") << QString() << QStringLiteral(".");
    QTest::newRow("absolute stays absolute") << QStringLiteral("/etc//passwd") << QStringLiteral("/etc/passwd");
#ifdef Q_OS_WIN
    // On Windows two leading slashes mark a network share and have to survive; elsewhere they
    // shrink to one.
    QTest::newRow("a share stays a share") << QStringLiteral("//server/share//x") << QStringLiteral("//server/share/x");
    QTest::newRow("a drive stays a drive") << QStringLiteral("C:/x//y") << QStringLiteral("C:/x/y");
#else
    QTest::newRow("absolute with a double slash") << QStringLiteral("//etc//passwd") << QStringLiteral("/etc/passwd");
#endif
}

void TestProjectPath::normalizes()
{
    QFETCH(QString, path);
    QFETCH(QString, normalized);
    QCOMPARE(ProjectPath::normalize(path), normalized);
}

// The fixture holds project/ and, beside it, project-other/ (a name that starts with
// the project's name) and outside/.
void TestProjectPath::confines_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");
    QTest::addColumn<QString>("target"); // relative to the project, when inside

    QTest::newRow("plain file") << QStringLiteral("src/a.txt") << true << QStringLiteral("src/a.txt");
    QTest::newRow("not yet existing") << QStringLiteral("src/new/deeper.txt") << true << QStringLiteral("src/new/deeper.txt");
    QTest::newRow("dot-dot that stays inside") << QStringLiteral("src/../b.txt") << true << QStringLiteral("b.txt");
    QTest::newRow("link to a folder inside") << QStringLiteral("alias/a.txt") << true << QStringLiteral("src/a.txt");
    QTest::newRow("chain of links inside") << QStringLiteral("alias2/a.txt") << true << QStringLiteral("src/a.txt");
    // deep points to src/sub, so deep/.. is src and the target is src/a.txt. Cancelling deep
    // against .. in the text would give a.txt in the project's root instead.
    QTest::newRow("dot-dot after a link follows the link") << QStringLiteral("deep/../a.txt") << true << QStringLiteral("src/a.txt");
    QTest::newRow("link to a folder outside") << QStringLiteral("out/x.txt") << false << QString();
    // The link leads to project-other, whose full path begins with the project's own path as text;
    // a prefix test without the separator after it would let this through.
    QTest::newRow("link to a sibling with the same prefix") << QStringLiteral("sibling/x.txt") << false << QString();
    QTest::newRow("relative link up") << QStringLiteral("up/x.txt") << false << QString();
    QTest::newRow("absolute link to the root folder") << QStringLiteral("slash/tmp") << false << QString();
    QTest::newRow("dangling link outside") << QStringLiteral("dangling") << false << QString();
    QTest::newRow("dangling link inside") << QStringLiteral("dangling_in") << true << QStringLiteral("src/none.txt");
    // self points to the project folder, so self/.. is the folder above it, though the text alone
    // would come out as x inside.
    QTest::newRow("link to the project itself then up") << QStringLiteral("self/../x") << false << QString();
    QTest::newRow("absolute") << QStringLiteral("/tmp/x") << false << QString();
    QTest::newRow("climbing") << QStringLiteral("src/../../x") << false << QString();

}

void TestProjectPath::confines()
{
    NEEDS_LINKS();
    QFETCH(QString, path);
    QFETCH(bool, inside);
    QFETCH(QString, target);

    ProjectFixture project;
    project.write(QStringLiteral("src/a.txt"), "a");
    QDir().mkpath(project.base() + QStringLiteral("/project-other"));
    QDir().mkpath(project.base() + QStringLiteral("/outside"));
    QDir().mkpath(project.at(QStringLiteral("src/sub")));
    // The first argument is where the link points, and a relative one is read from the folder that
    // holds the link, here the project's root.
    make_link(QStringLiteral("src"), project.at(QStringLiteral("alias")));
    make_link(QStringLiteral("alias"), project.at(QStringLiteral("alias2")));
    make_link(QStringLiteral("src/sub"), project.at(QStringLiteral("deep")));
    make_link(project.base() + QStringLiteral("/outside"), project.at(QStringLiteral("out")));
    make_link(QStringLiteral("../project-other"), project.at(QStringLiteral("sibling")));
    make_link(QStringLiteral(".."), project.at(QStringLiteral("up")));
    make_link(QStringLiteral("/"), project.at(QStringLiteral("slash")));
    make_link(QStringLiteral("../outside/none"), project.at(QStringLiteral("dangling")));
    make_link(QStringLiteral("src/none.txt"), project.at(QStringLiteral("dangling_in")));
    make_link(QStringLiteral("."), project.at(QStringLiteral("self")));

    // Targets come back with links resolved, so the root has to be canonical as well, or the
    // comparison below could fail for a root reached through a link. canonicalFilePath gives an
    // empty string for a missing path, so the folder must exist by now.
    const QString root = QFileInfo(project.root()).canonicalFilePath();
    try {
        const ProjectPath place(root, path);
        QVERIFY2(inside, "should have been refused");
        QCOMPARE(place.target(), root + QLatin1Char('/') + target);
    } catch (const EngineError& error) {
        QVERIFY2(!inside, qPrintable(error.message()));
        QCOMPARE(error.message(), QStringLiteral("Path '%1' leads outside the project folder.").arg(ProjectPath::normalize(path)));
    }
}

void TestProjectPath::link_loops_fail()
{
    NEEDS_LINKS();
    ProjectFixture project;
    make_link(QStringLiteral("b"), project.at(QStringLiteral("a")));
    make_link(QStringLiteral("a"), project.at(QStringLiteral("b")));
    try {
        // a leads to b and b back to a, so following them never ends. Building the temporary must
        // throw; reaching the next line is the failure.
        ProjectPath(QFileInfo(project.root()).canonicalFilePath(), QStringLiteral("a/x.txt"));
        QFAIL("a loop of links should fail");
    } catch (const EngineError& error) {
        QCOMPARE(error.message(), QStringLiteral("Too many levels of symbolic links: 'a/x.txt'"));
    }
}

// What Windows cannot take as a name inside the project is refused there with the
// reason; elsewhere the same text keeps its plain meaning.
void TestProjectPath::windows_rules_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("problem"); // the start of windows_problem's reason; empty when fine

    QTest::newRow("drive and folder") << QStringLiteral("C:/Windows/x") << QStringLiteral("it names a drive");
    QTest::newRow("drive-relative") << QStringLiteral("C:foo") << QStringLiteral("it names a drive");
    QTest::newRow("share") << QStringLiteral("//server/share/x") << QStringLiteral("it names a network share");
    QTest::newRow("device namespace") << QStringLiteral("\\\\.\\pipe\\x") << QStringLiteral("it names a network share");
    QTest::newRow("long path prefix") << QStringLiteral("\\\\?\\C:\\x") << QStringLiteral("it names a network share");
    QTest::newRow("backslash separator") << QStringLiteral("src\\a.txt") << QStringLiteral("it uses \\ as a separator");
    QTest::newRow("device name") << QStringLiteral("CON") << QStringLiteral("'CON' is a name Windows keeps");
    // Neither the extension nor the case saves a device name, and the reason quotes the one
    // component, not the whole path.
    QTest::newRow("device name with extension, lower case") << QStringLiteral("src/aux.txt") << QStringLiteral("'aux.txt' is a name");
    QTest::newRow("serial port") << QStringLiteral("logs/COM1.log") << QStringLiteral("'COM1.log' is a name");
    QTest::newRow("trailing dot") << QStringLiteral("a./b") << QStringLiteral("the name 'a.' ends with a dot");
    QTest::newRow("trailing space") << QStringLiteral("a /b") << QStringLiteral("the name 'a ' ends with a dot or a space");
    // A colon after a single letter reads as a drive, as in C:foo above; after a longer name it
    // marks a stream.
    QTest::newRow("alternate data stream") << QStringLiteral("file.txt:stream") << QStringLiteral("it names an alternate data stream");
    QTest::newRow("character no name holds") << QStringLiteral("a<b.txt") << QStringLiteral("the name 'a<b.txt' holds a character");
    QTest::newRow("a name that only starts like a device") << QStringLiteral("console.txt") << QString();
    QTest::newRow("a port beyond nine") << QStringLiteral("src/com10.txt") << QString();
    // The component .. ends with a dot but passes, so the trailing-dot rule must leave it alone.
    QTest::newRow("dots inside names, dot-dot") << QStringLiteral("a.b/../.hidden") << QString();
}

void TestProjectPath::windows_rules()
{
    QFETCH(QString, path);
    QFETCH(QString, problem);
    const QString found = ProjectPath::windows_problem(path);
    // An empty problem needs its own test, because every string starts with an empty one.
    QVERIFY2(problem.isEmpty() ? found.isEmpty() : found.startsWith(problem), qPrintable(found));

    ProjectFixture project;
    const QString root = QFileInfo(project.root()).canonicalFilePath();
    // As the engine takes action paths: normalized first.
    const QString normalized = ProjectPath::normalize(path);
    QString refusal;
    try {
        ProjectPath place(root, normalized);
    } catch (const EngineError& error) {
        refusal = error.message();
    }
#ifdef Q_OS_WIN
    // found came from the path as written and the refusal from the normalized one, so normalizing
    // must not change the reason.
    if (!problem.isEmpty())
        QCOMPARE(refusal, QStringLiteral("Path '%1' cannot be used on Windows: %2.").arg(normalized, found));
    else
        QCOMPARE(refusal, QString());
#else
    // A refusal is still possible here: //server/share/x normalizes to /server/share/x, which is
    // absolute and leaves the project. Only a Windows reason would be wrong.
    QVERIFY2(!refusal.contains(QLatin1String("Windows")), qPrintable(refusal));
#endif
}

QTEST_GUILESS_MAIN(TestProjectPath)
#include "tst_project_path.moc"
