/*
 * Checks how two sets of path marks, hidden and unhidden, decide whether a path is shared. No
 * files are created: paths are plain strings relative to a root written as ".". One test drives
 * toggle() through a chain of steps on a single object, so each step depends on the marks the one
 * before it left. The table tests stand apart from that chain: one fills the unhidden set directly
 * and asks for an answer, the other calls the static relative_path() with a fixed root.
 */
#include "sharing/path_visibility.h"

#include <QTest>

class TestPathVisibility : public QObject
{
    Q_OBJECT

private slots:
    void toggles_in_sequence();
    void answers_by_components_data();
    void answers_by_components();
    void relative_paths_data();
    void relative_paths();
};

// The walk through one folder tree, each toggle checked against the marks and answers it must leave.
void TestPathVisibility::toggles_in_sequence()
{
    PathVisibility v;
    // Shows the marks as "hidden|unhidden". The lists are sorted because a QSet has no fixed
    // order, and v is captured by reference so each call sees the marks of that moment.
    const auto sets = [&v] {
        QStringList hidden(v.hidden_paths.begin(), v.hidden_paths.end());
        QStringList unhidden(v.unhidden_paths.begin(), v.unhidden_paths.end());
        hidden.sort();
        unhidden.sort();
        return hidden.join(QLatin1Char(',')) + QLatin1Char('|') + unhidden.join(QLatin1Char(','));
    };
    const auto visible = [&v](const char* path) { return v.is_path_visible(QString::fromLatin1(path)); };

    QVERIFY(!visible("."));
    QVERIFY(!visible("src/a.txt"));

    // With src shared, "." stays marked hidden and covers docs/x.md, yet "." itself answers
    // visible because something below it is shared.
    v.toggle(QStringLiteral("src"));
    QCOMPARE(sets(), QStringLiteral(".|src"));
    QVERIFY(visible("src") && visible("src/a.txt") && visible("src/lib/b.txt") && !visible("docs/x.md"));
    QVERIFY(visible("."));

    // The nearest mark wins: src/lib/b.txt meets the hidden src/lib before the unhidden src, while
    // src/a.txt meets src.
    v.toggle(QStringLiteral("src/lib"));
    QCOMPARE(sets(), QStringLiteral(".,src/lib|src"));
    QVERIFY(!visible("src/lib/b.txt") && visible("src/a.txt"));

    v.toggle(QStringLiteral("src/lib/b.txt"));
    QCOMPARE(sets(), QStringLiteral(".,src/lib|src,src/lib/b.txt"));
    // src/lib is marked hidden but counts as visible for the sake of b.txt; its other files, such
    // as c.txt, stay hidden.
    QVERIFY(visible("src/lib/b.txt") && !visible("src/lib/c.txt") && visible("src/lib"));

    v.toggle(QStringLiteral("src/lib"));
    QCOMPARE(sets(), QStringLiteral(".,src/lib|src"));
    QVERIFY(!visible("src/lib/b.txt") && !visible("src/lib"));

    // Hiding src also removes the src/lib mark beneath it. With no unhidden path left, "." is not
    // visible either.
    v.toggle(QStringLiteral("src"));
    QCOMPARE(sets(), QStringLiteral(".,src|"));
    QVERIFY(!visible("src/a.txt") && !visible("."));

    // A file that appears later in a shared folder is shared at once.
    v.toggle(QStringLiteral("src"));
    QVERIFY(visible("src/new/later.txt"));
}

void TestPathVisibility::answers_by_components_data()
{
    QTest::addColumn<QStringList>("unhidden");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("visible");

    QTest::newRow("src2 is not inside src") << QStringList{QStringLiteral("src2/a.txt")} << QStringLiteral("src") << false;
    QTest::newRow("src2 holds a shared file") << QStringList{QStringLiteral("src2/a.txt")} << QStringLiteral("src2") << true;
    QTest::newRow("a longer name is not the file") << QStringList{QStringLiteral("notes.txt.bak")} << QStringLiteral("notes.txt") << false;
    QTest::newRow("letter case counts") << QStringList{QStringLiteral("Src")} << QStringLiteral("src/a.txt") << false;
    QTest::newRow("hidden files can be shared") << QStringList{QStringLiteral(".github")} << QStringLiteral(".github/ci.yml") << true;
}

void TestPathVisibility::answers_by_components()
{
    QFETCH(QStringList, unhidden);
    QFETCH(QString, path);
    QFETCH(bool, visible);
    PathVisibility v;
    // Set without toggle(), so the answer rests on the listed paths and whatever a new object
    // starts with.
    v.unhidden_paths = QSet<QString>(unhidden.begin(), unhidden.end());
    QCOMPARE(v.is_path_visible(path), visible);
}

void TestPathVisibility::relative_paths_data()
{
    QTest::addColumn<QString>("absolute");
    QTest::addColumn<QString>("relative"); // empty: not under the root
    QTest::newRow("file") << QStringLiteral("/p/root/src/a.txt") << QStringLiteral("src/a.txt");
    QTest::newRow("root") << QStringLiteral("/p/root") << QStringLiteral(".");
    // As characters "/p/root2/a" begins with "/p/root", so a bare prefix test would wrongly accept
    // it.
    QTest::newRow("sibling with the same prefix") << QStringLiteral("/p/root2/a") << QString();
    QTest::newRow("outside") << QStringLiteral("/etc/hosts") << QString();
}

void TestPathVisibility::relative_paths()
{
    QFETCH(QString, absolute);
    QFETCH(QString, relative);
    // No result becomes a null QString, which compares equal to an empty one, so the table can
    // write both as QString().
    QCOMPARE(PathVisibility::relative_path(QStringLiteral("/p/root"), absolute).value_or(QString()), relative);
}

QTEST_GUILESS_MAIN(TestPathVisibility)
#include "tst_path_visibility.moc"
