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
};

void TestProjectPath::normalizes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("normalized");
    QTest::newRow("repeated separators") << QStringLiteral("a//b///c") << QStringLiteral("a/b/c");
    QTest::newRow("dot components") << QStringLiteral("./a/./b/.") << QStringLiteral("a/b");
    QTest::newRow("trailing separator") << QStringLiteral("a/b/") << QStringLiteral("a/b");
    QTest::newRow("dot-dot kept as written") << QStringLiteral("a/../b/..") << QStringLiteral("a/../b/..");
    QTest::newRow("empty") << QString() << QStringLiteral(".");
    QTest::newRow("absolute stays absolute") << QStringLiteral("//etc//passwd") << QStringLiteral("/etc/passwd");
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
    QTest::newRow("dot-dot after a link follows the link") << QStringLiteral("deep/../a.txt") << true << QStringLiteral("src/a.txt");
    QTest::newRow("link to a folder outside") << QStringLiteral("out/x.txt") << false << QString();
    QTest::newRow("link to a sibling with the same prefix") << QStringLiteral("sibling/x.txt") << false << QString();
    QTest::newRow("relative link up") << QStringLiteral("up/x.txt") << false << QString();
    QTest::newRow("absolute link to the root folder") << QStringLiteral("slash/tmp") << false << QString();
    QTest::newRow("dangling link outside") << QStringLiteral("dangling") << false << QString();
    QTest::newRow("dangling link inside") << QStringLiteral("dangling_in") << true << QStringLiteral("src/none.txt");
    QTest::newRow("link to the project itself then up") << QStringLiteral("self/../x") << false << QString();
    QTest::newRow("absolute") << QStringLiteral("/tmp/x") << false << QString();
    QTest::newRow("climbing") << QStringLiteral("src/../../x") << false << QString();

}

void TestProjectPath::confines()
{
    QFETCH(QString, path);
    QFETCH(bool, inside);
    QFETCH(QString, target);

    ProjectFixture project;
    project.write(QStringLiteral("src/a.txt"), "a");
    QDir().mkpath(project.base() + QStringLiteral("/project-other"));
    QDir().mkpath(project.base() + QStringLiteral("/outside"));
    QDir().mkpath(project.at(QStringLiteral("src/sub")));
    QFile::link(QStringLiteral("src"), project.at(QStringLiteral("alias")));
    QFile::link(QStringLiteral("alias"), project.at(QStringLiteral("alias2")));
    QFile::link(QStringLiteral("src/sub"), project.at(QStringLiteral("deep")));
    QFile::link(project.base() + QStringLiteral("/outside"), project.at(QStringLiteral("out")));
    QFile::link(QStringLiteral("../project-other"), project.at(QStringLiteral("sibling")));
    QFile::link(QStringLiteral(".."), project.at(QStringLiteral("up")));
    QFile::link(QStringLiteral("/"), project.at(QStringLiteral("slash")));
    QFile::link(QStringLiteral("../outside/none"), project.at(QStringLiteral("dangling")));
    QFile::link(QStringLiteral("src/none.txt"), project.at(QStringLiteral("dangling_in")));
    QFile::link(QStringLiteral("."), project.at(QStringLiteral("self")));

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
    ProjectFixture project;
    QFile::link(QStringLiteral("b"), project.at(QStringLiteral("a")));
    QFile::link(QStringLiteral("a"), project.at(QStringLiteral("b")));
    try {
        ProjectPath(QFileInfo(project.root()).canonicalFilePath(), QStringLiteral("a/x.txt"));
        QFAIL("a loop of links should fail");
    } catch (const EngineError& error) {
        QCOMPARE(error.message(), QStringLiteral("Too many levels of symbolic links: 'a/x.txt'"));
    }
}

QTEST_GUILESS_MAIN(TestProjectPath)
#include "tst_project_path.moc"
