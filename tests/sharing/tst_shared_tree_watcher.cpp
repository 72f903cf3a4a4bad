#include "sharing/path_visibility.h"
#include "engine/sys_io.h"
#include "sharing/shared_tree_watcher.h"
#include "support/project_fixture.h"

#include <QSignalSpy>
#include <QTest>

#include <cstdio>

using namespace std::chrono_literals;

namespace {

// Windows rescans the shared set instead of watching folders: the counts of folder
// watches below are Linux's.
#ifdef Q_OS_WIN
constexpr bool WATCH_PER_FOLDER = false;
#else
constexpr bool WATCH_PER_FOLDER = true;
#endif

// The watches this process holds in the kernel, over all its inotify descriptors.
int kernel_watches()
{
    int count = 0;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : descriptors.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (QFileInfo(descriptors.filePath(fd)).symLinkTarget() != QLatin1String("anon_inode:inotify") &&
            QFile::symLinkTarget(descriptors.filePath(fd)) != QLatin1String("/proc/self/fd/anon_inode:inotify"))
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (info.open(QIODevice::ReadOnly))
            count += int(info.readAll().count("inotify wd:"));
    }
    return count;
}

} // namespace

// The watch on the shared part of a project, against a real tree on disk.
class TestSharedTreeWatcher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tells_changes_of_shared_entries_only_data();
    void tells_changes_of_shared_entries_only();
    void follows_new_and_moved_folders();
    void watches_only_what_can_hold_shared_files();
    void falls_back_to_rescans_at_the_watch_limit();
    void follows_the_files_that_shared_links_lead_to();
    void watches_a_project_folder_made_anew();

private:
    // A folder made inside a shared folder: exactly one event, which the watcher tells.
    // Windows' rescans see shared files only: there the marker is a new shared file.
    void mark()
    {
        if (WATCH_PER_FOLDER)
            QVERIFY(QDir().mkdir(_project->at(QStringLiteral("src/marker"))));
        else
            _project->write(QStringLiteral("src/marker.txt"), "m\n");
    }

    std::unique_ptr<ProjectFixture> _project;
    PathVisibility _visibility;
};

void TestSharedTreeWatcher::init()
{
    _project = std::make_unique<ProjectFixture>();
    _project->write(QStringLiteral("src/a.txt"), "a\n");
    _project->write(QStringLiteral("src/lib/b.txt"), "b\n");
    _project->write(QStringLiteral("docs/x.md"), "x\n");
    _project->write(QStringLiteral("notes.txt"), "n\n");
    _project->write(QStringLiteral("other.txt"), "o\n");
    _visibility = PathVisibility();
    _visibility.toggle(QStringLiteral("src"));
    _visibility.toggle(QStringLiteral("notes.txt"));
    _visibility.toggle(QStringLiteral("src/lib/hidden.txt")); // shared through src: now hidden
}

void TestSharedTreeWatcher::cleanup()
{
    _project.reset();
}

void TestSharedTreeWatcher::tells_changes_of_shared_entries_only_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("told");
    QTest::newRow("save in place") << QStringLiteral("save src/a.txt") << true;
    QTest::newRow("save by rename over the file") << QStringLiteral("replace src/lib/b.txt") << true;
    QTest::newRow("new file in a shared folder") << QStringLiteral("save src/new.txt") << true;
    QTest::newRow("delete") << QStringLiteral("delete src/a.txt") << true;
    QTest::newRow("rename") << QStringLiteral("rename src/a.txt") << true;
    QTest::newRow("a shared file at the top") << QStringLiteral("save notes.txt") << true;
    QTest::newRow("mode change") << QStringLiteral("chmod src/a.txt") << true;
    QTest::newRow("unshared file beside a shared one") << QStringLiteral("save other.txt") << false;
    QTest::newRow("unshared folder") << QStringLiteral("save docs/x.md") << false;
    QTest::newRow("file unshared inside a shared folder") << QStringLiteral("save src/lib/hidden.txt") << false;
    QTest::newRow("new unshared folder") << QStringLiteral("mkdir docs2") << false;
}

void TestSharedTreeWatcher::tells_changes_of_shared_entries_only()
{
    QFETCH(QString, change);
    QFETCH(bool, told);
    SharedTreeWatcher watcher(_project->root(), _visibility);
    watcher.rewatch();
    QSignalSpy changed(&watcher, &SharedTreeWatcher::changed);
    const QString verb = change.section(QLatin1Char(' '), 0, 0);
    const QString path = change.section(QLatin1Char(' '), 1);
    if (verb == QLatin1String("save")) {
        _project->write(path, "saved\n");
    } else if (verb == QLatin1String("replace")) { // as editors save: a new file renamed over the old
        _project->write(path + QStringLiteral(".swp"), "saved\n");
        QVERIFY(sys::rename(sys::encode(_project->at(path + QStringLiteral(".swp"))).constData(), sys::encode(_project->at(path)).constData()) == 0);
    } else if (verb == QLatin1String("delete")) {
        QVERIFY(QFile::remove(_project->at(path)));
    } else if (verb == QLatin1String("rename")) {
        QVERIFY(QFile::rename(_project->at(path), _project->at(path + QStringLiteral(".old"))));
    } else if (verb == QLatin1String("chmod")) {
        QVERIFY(QFile::setPermissions(_project->at(path), QFile::ReadOwner));
    } else if (verb == QLatin1String("mkdir")) {
        QVERIFY(QDir().mkdir(_project->at(path)));
    }
    if (told) {
        QVERIFY(changed.wait(5000));
        return;
    }
    // Events arrive in order: once the marker is told, the change before it was read.
    mark();
    QTRY_COMPARE(changed.count(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(changed.count(), 1);
}

// New folders inside shared ones are watched at once, a moved folder under its new path.
void TestSharedTreeWatcher::follows_new_and_moved_folders()
{
    SharedTreeWatcher watcher(_project->root(), _visibility);
    watcher.rewatch();
    QSignalSpy changed(&watcher, &SharedTreeWatcher::changed);
    const int watched = watcher.watch_count();
    QVERIFY(QDir().mkpath(_project->at(QStringLiteral("src/new/deeper"))));
    if (WATCH_PER_FOLDER)
        QTRY_COMPARE(watcher.watch_count(), watched + 2);
    changed.clear();
    _project->write(QStringLiteral("src/new/deeper/c.txt"), "c\n");
    QVERIFY(changed.wait(5000));

    QVERIFY(QFile::rename(_project->at(QStringLiteral("src/new")), _project->at(QStringLiteral("src/moved"))));
    QTRY_VERIFY(changed.count() >= (WATCH_PER_FOLDER ? 2 : 1));
    if (WATCH_PER_FOLDER)
        QCOMPARE(watcher.watch_count(), watched + 2);
    changed.clear();
    _project->write(QStringLiteral("src/moved/deeper/c.txt"), "changed\n");
    QVERIFY(changed.wait(5000));

    QVERIFY(QDir(_project->at(QStringLiteral("src/moved"))).removeRecursively());
    if (WATCH_PER_FOLDER)
        QTRY_COMPARE(watcher.watch_count(), watched);
}

// Folders on the way to shared entries and shared folders with what is below them;
// an unshared folder costs no watch.
void TestSharedTreeWatcher::watches_only_what_can_hold_shared_files()
{
    if (!WATCH_PER_FOLDER)
        QSKIP("no folder watches: the shared set is rescanned");
    SharedTreeWatcher watcher(_project->root(), _visibility);
    watcher.rewatch();
    QCOMPARE(watcher.watch_count(), 3); // the root, src, src/lib
    _visibility.toggle(QStringLiteral("docs"));
    watcher.rewatch();
    QCOMPARE(watcher.watch_count(), 4);
    _visibility.toggle(QStringLiteral("src"));
    _visibility.toggle(QStringLiteral("docs"));
    _visibility.toggle(QStringLiteral("notes.txt"));
    watcher.rewatch(); // nothing shared
    QCOMPARE(watcher.watch_count(), 0);
    QVERIFY(!watcher.polling());
}

void TestSharedTreeWatcher::falls_back_to_rescans_at_the_watch_limit()
{
    if (!WATCH_PER_FOLDER)
        QSKIP("no folder watches, so no limit to reach");
    QStringList lines;
    const int watches_before = kernel_watches();
    SharedTreeWatcher watcher(_project->root(), _visibility);
    watcher.console = [&lines](const QString& line) { lines.append(line); };
    watcher.watch_limit = 2;
    watcher.rescan_interval = 50ms;
    watcher.rewatch();
    QVERIFY(watcher.polling());
    QCOMPARE(watcher.watch_count(), 0);
    // The watches made before the limit was met are given back to the system.
    QCOMPARE(kernel_watches(), watches_before);
    QSignalSpy changed(&watcher, &SharedTreeWatcher::changed);
    _project->write(QStringLiteral("src/lib/b.txt"), "changed, and longer\n");
    QVERIFY(changed.wait(5000));
    watcher.rewatch(); // still over the limit: said once only
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QLatin1String("limit of file watches")), qPrintable(lines.first()));

    watcher.watch_limit.reset();
    watcher.rewatch();
    QVERIFY(!watcher.polling());
    QCOMPARE(watcher.watch_count(), 3);
    QCOMPARE(kernel_watches(), watches_before + 3);
}

// A shared link's target may lie in an unshared folder or outside the project: its
// changes count all the same, also for a link made while the watch runs.
void TestSharedTreeWatcher::follows_the_files_that_shared_links_lead_to()
{
    if (!WATCH_PER_FOLDER)
        QSKIP("links need an administrator on Windows; rescans read through them all the same");
    NEEDS_LINKS();
    _project->write(QStringLiteral("../outside/conf.txt"), "c\n");
    _project->write(QStringLiteral("../outside/late.txt"), "l\n");
    _project->write(QStringLiteral("../outside/unrelated.txt"), "u\n");
    QVERIFY(make_link(QStringLiteral("../../outside/conf.txt"), _project->at(QStringLiteral("src/conf.txt"))));
    QVERIFY(make_link(QStringLiteral("../docs/x.md"), _project->at(QStringLiteral("src/x.md"))));
    SharedTreeWatcher watcher(_project->root(), _visibility);
    watcher.rewatch();
    QSignalSpy changed(&watcher, &SharedTreeWatcher::changed);
    for (const QString& target : {QStringLiteral("../outside/conf.txt"), QStringLiteral("docs/x.md")}) {
        changed.clear();
        _project->write(target, "changed\n");
        QVERIFY2(changed.wait(5000), qPrintable(target));
    }
    // Another file beside a target is not watched.
    changed.clear();
    _project->write(QStringLiteral("../outside/unrelated.txt"), "changed\n");
    mark();
    QTRY_COMPARE(changed.count(), 1);

    QVERIFY(make_link(QStringLiteral("../../outside/late.txt"), _project->at(QStringLiteral("src/late.txt"))));
    QVERIFY(changed.wait(5000));
    changed.clear();
    _project->write(QStringLiteral("../outside/late.txt"), "changed\n");
    QVERIFY(changed.wait(5000));
}

// "mv project project.old; mkdir project": the new folder is the project from then on.
void TestSharedTreeWatcher::watches_a_project_folder_made_anew()
{
    SharedTreeWatcher watcher(_project->root(), _visibility);
    watcher.root_check_interval = 20ms;
    watcher.rewatch();
    QSignalSpy changed(&watcher, &SharedTreeWatcher::changed);
    const QString old = _project->root() + QStringLiteral(".old");
    QVERIFY(QFile::rename(_project->root(), old));
    QVERIFY(changed.wait(5000));
    QVERIFY(QDir().mkdir(_project->root()));
    if (WATCH_PER_FOLDER) // rescans see files only: an empty folder changes nothing shared
        QVERIFY(changed.wait(5000)); // the new folder was found
    if (WATCH_PER_FOLDER)
        QTRY_COMPARE(watcher.watch_count(), 1);
    changed.clear();
    _project->write(QStringLiteral("src/new.txt"), "n\n");
    QVERIFY(changed.wait(5000));
    if (WATCH_PER_FOLDER)
        QTRY_COMPARE(watcher.watch_count(), 2);
    changed.clear();
    _project->write(QStringLiteral("src/new.txt"), "again\n");
    QVERIFY(changed.wait(5000));
    // The old tree is no longer watched.
    changed.clear();
    QFile(old + QStringLiteral("/src/a.txt")).remove();
    mark();
    QTRY_COMPARE(changed.count(), 1);
    QVERIFY(QDir(old).removeRecursively());
}

QTEST_GUILESS_MAIN(TestSharedTreeWatcher)
#include "tst_shared_tree_watcher.moc"
