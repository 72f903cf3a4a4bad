#include "engine/snapshot_store.h"
#include "support/project_fixture.h"

#include <QProcess>
#include <QTest>

#include <sys/stat.h>
#ifndef Q_OS_WIN
#include <unistd.h>
#endif

// The store of what the AI read: bounded, shared by content, safe for several
// processes at once, and out of the way when it cannot be written.
class TestSnapshotStore : public QObject
{
    Q_OBJECT

private slots:
    void keeps_the_newest_and_each_file_once();
    void more_new_bytes_than_wait_at_once_all_land();
    void all_stores_stay_under_their_size();
    void two_processes_at_once();
    void writes_as_the_other_process();
    void an_unusable_cache_turns_the_store_off_data();
    void an_unusable_cache_turns_the_store_off();
    void read_texts_outlive_unread_ones();
    void stored_bytes_are_not_trusted_data();
    void stored_bytes_are_not_trusted();
    void the_store_is_private();
};

namespace {

QString record(SnapshotStore& store, const QList<std::pair<QString, QByteArray>>& files, bool read = true)
{
    store.begin();
    QByteArray text;
    for (const auto& [path, bytes] : files) {
        store.add_file(path, bytes);
        text += path.toUtf8() + bytes;
    }
    const QString id = store.commit(text);
    if (read)
        store.mark_read(id, QDateTime::currentDateTimeUtc());
    return id;
}

int count(const QString& folder)
{
    return int(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot).size());
}

// Writes and prunes a store of five snapshots 60 times; false when a snapshot it finds
// is not whole.
bool write_many(const QString& root, const QString& cache, const QByteArray& who)
{
    SnapshotStore store(root, cache);
    store.limits.snapshots = 5;
    for (int i = 0; i < 60; ++i) {
        record(store, {{QStringLiteral("shared.txt"), "same\n"},
                       {QStringLiteral("own.txt"), who + ' ' + QByteArray::number(i) + QByteArray(4000, 'z')}});
        if (!store.enabled())
            return false;
        const auto base = store.base_for(QStringLiteral("own.txt"));
        if (!base || !base->bytes.contains(' ') || store.base_for(QStringLiteral("shared.txt"))->bytes != "same\n")
            return false;
    }
    return true;
}

} // namespace

void TestSnapshotStore::keeps_the_newest_and_each_file_once()
{
    ProjectFixture project;
    QTemporaryDir cache;
    SnapshotStore store(project.root(), cache.path());
    store.limits.snapshots = 10;
    store.limits.kept_read = 5;
    QStringList ids;
    for (int i = 0; i < 25; ++i)
        ids.append(record(store, {{QStringLiteral("same.txt"), "never changes\n"},
                                  {QStringLiteral("b.txt"), "version " + QByteArray::number(i) + '\n'}}));
    const int kept = count(store.folder() + QStringLiteral("/snapshots"));
    QVERIFY2(kept >= 10 && kept <= 11, qPrintable(QString::number(kept)));
    // One object for the file that never changed, one for each b.txt still in use.
    QCOMPARE(count(store.folder() + QStringLiteral("/objects")), 1 + kept);
    QCOMPARE(count(store.folder() + QStringLiteral("/reads")), kept);
    QCOMPARE(store.base_for(QStringLiteral("b.txt"))->bytes, QByteArray("version 24\n"));
    QCOMPARE(store.base_for(QStringLiteral("b.txt"))->id, ids.last());
    QCOMPARE(store.base_for(QStringLiteral("b.txt"), ids[20])->bytes, QByteArray("version 20\n"));
    // A dropped text is not known any more: the newest read one stands in.
    const auto dropped = store.base_for(QStringLiteral("b.txt"), ids[2]);
    QVERIFY(dropped->named_unknown);
    QCOMPARE(dropped->id, ids.last());
    // Texts never read are no base, unless named.
    const QString unread = record(store, {{QStringLiteral("b.txt"), "unread\n"}}, false);
    QCOMPARE(store.base_for(QStringLiteral("b.txt"))->bytes, QByteArray("version 24\n"));
    QCOMPARE(store.base_for(QStringLiteral("b.txt"), unread)->bytes, QByteArray("unread\n"));
    QVERIFY(store.base_for(QStringLiteral("b.txt"), unread)->read_at.isNull());
}

// The oldest snapshots of any project go first; the one just made stays.
void TestSnapshotStore::all_stores_stay_under_their_size()
{
    ProjectFixture first;
    ProjectFixture second;
    QTemporaryDir cache;
    SnapshotStore a(first.root(), cache.path());
    SnapshotStore b(second.root(), cache.path());
    for (SnapshotStore* store : {&a, &b})
        store->limits.bytes = 100 << 10;
    const QByteArray chunk(30 << 10, 'x');
    for (int i = 0; i < 3; ++i)
        record(a, {{QStringLiteral("f.txt"), chunk + QByteArray::number(i)}});
    QCOMPARE(count(a.folder() + QStringLiteral("/snapshots")), 3);
    record(b, {{QStringLiteral("g.txt"), chunk + "b"}});
    QCOMPARE(count(a.folder() + QStringLiteral("/snapshots")), 2);
    QCOMPARE(count(a.folder() + QStringLiteral("/objects")), 2);
    QCOMPARE(a.base_for(QStringLiteral("f.txt"))->bytes, chunk + "2");
    QCOMPARE(b.base_for(QStringLiteral("g.txt"))->bytes, chunk + "b");
    // A snapshot larger than the whole bound is kept, alone.
    record(b, {{QStringLiteral("g.txt"), QByteArray(150 << 10, 'y')}});
    QCOMPARE(b.base_for(QStringLiteral("g.txt"))->bytes, QByteArray(150 << 10, 'y'));
    QCOMPARE(count(a.folder() + QStringLiteral("/snapshots")), 0);
}

// Another process writes and prunes the same store meanwhile: every snapshot found is
// whole, and every file it names can be read.
void TestSnapshotStore::two_processes_at_once()
{
    ProjectFixture project;
    QTemporaryDir cache;
    // The other process is this test program again, running writes_as_the_other_process.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZOZIR_OTHER_PROCESS"), project.root() + QLatin1Char('\n') + cache.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("writes_as_the_other_process")});
    QVERIFY(child.waitForStarted());
    const bool parent_ok = write_many(project.root(), cache.path(), "parent");
    QVERIFY(child.waitForFinished(120000));
    QVERIFY(parent_ok);
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    SnapshotStore store(project.root(), cache.path());
    const QDir snapshots(store.folder() + QStringLiteral("/snapshots"));
    QVERIFY(snapshots.entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".tmp")).isEmpty());
    QVERIFY(store.base_for(QStringLiteral("own.txt")));
}

void TestSnapshotStore::writes_as_the_other_process()
{
    const QStringList where = qEnvironmentVariable("ZOZIR_OTHER_PROCESS").split(QLatin1Char('\n'));
    if (where.size() != 2)
        QSKIP("the other process of two_processes_at_once");
    QVERIFY(write_many(where[0], where[1], "child"));
}


void TestSnapshotStore::an_unusable_cache_turns_the_store_off_data()
{
    QTest::addColumn<bool>("full_disk");
    QTest::newRow("the cache folder cannot be made") << false;
    QTest::newRow("the disk is full") << true;
}

// New objects are written while the next files are read, a bounded amount waiting: a
// snapshot of more than that holds every file once it is committed.
void TestSnapshotStore::more_new_bytes_than_wait_at_once_all_land()
{
    ProjectFixture project;
    QTemporaryDir cache;
    SnapshotStore store(project.root(), cache.path());
    store.limits.bytes = qint64(1) << 30;
    QList<std::pair<QString, QByteArray>> files;
    for (int i = 0; i < 48; ++i)
        files.append({QStringLiteral("f%1.txt").arg(i), QByteArray(1 << 20, char('a' + i % 26)) + QByteArray::number(i)});
    files.append({QStringLiteral("copy.txt"), files.first().second}); // the same bytes, kept once
    QVERIFY(!record(store, files).isEmpty());
    QVERIFY(store.enabled());
    for (const auto& [path, bytes] : files) {
        const auto base = store.base_for(path);
        QVERIFY2(base && base->bytes == bytes, qPrintable(path));
    }
    QCOMPARE(count(store.folder() + QStringLiteral("/objects")), 48);
}

// One line says so; nothing fails.
void TestSnapshotStore::an_unusable_cache_turns_the_store_off()
{
    NEEDS_FILE_SIZE_LIMIT();
    QFETCH(bool, full_disk);
    ProjectFixture project;
    QTemporaryDir cache;
    QFile blocker(cache.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SnapshotStore store(project.root(), full_disk ? cache.path() : cache.filePath(QStringLiteral("file/below")));
    QStringList lines;
    store.console = [&lines](const QString& line) { lines.append(line); };
    QString id;
    if (full_disk)
        with_file_size_limit(1024, [&] { id = record(store, {{QStringLiteral("a.txt"), QByteArray(8192, 'a')}}); });
    else
        id = record(store, {{QStringLiteral("a.txt"), "a\n"}});
    QCOMPARE(id, QString());
    QVERIFY(!store.enabled());
    record(store, {{QStringLiteral("b.txt"), "b\n"}});
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QLatin1String("Cannot keep what the AI read in ")), qPrintable(lines.first()));
    QVERIFY(!store.base_for(QStringLiteral("a.txt")));
}

// Live sharing with autosave makes a snapshot at every save: the text the AI read stays
// however many unread ones come after it.
void TestSnapshotStore::read_texts_outlive_unread_ones()
{
    ProjectFixture project;
    QTemporaryDir cache;
    SnapshotStore store(project.root(), cache.path());
    store.limits.snapshots = 10;
    const QString read = record(store, {{QStringLiteral("a.txt"), "as the AI read it\n"}});
    for (int i = 0; i < 200; ++i)
        record(store, {{QStringLiteral("a.txt"), "save " + QByteArray::number(i) + '\n'},
                       {QStringLiteral("other.txt"), "x" + QByteArray::number(i)}}, false);
    QVERIFY(count(store.folder() + QStringLiteral("/snapshots")) <= 11);
    const auto base = store.base_for(QStringLiteral("a.txt"));
    QVERIFY(base);
    QCOMPARE(base->id, read);
    QCOMPARE(base->bytes, QByteArray("as the AI read it\n"));
}

void TestSnapshotStore::stored_bytes_are_not_trusted_data()
{
    QTest::addColumn<QString>("tamper");
    QTest::newRow("object changed") << QStringLiteral("changed");
    QTest::newRow("object removed") << QStringLiteral("removed");
#ifndef Q_OS_WIN // no FIFOs, and links need an administrator
    QTest::newRow("object a FIFO") << QStringLiteral("fifo");
    QTest::newRow("object a link to /dev/zero") << QStringLiteral("link");
#endif
}

// An object that is no longer what its name says is never a base, and an older text
// is no stand-in for the one the AI read: the file cannot be checked.
void TestSnapshotStore::stored_bytes_are_not_trusted()
{
    NEEDS_LINKS();
    QFETCH(QString, tamper);
    ProjectFixture project;
    QTemporaryDir cache;
    SnapshotStore store(project.root(), cache.path());
    record(store, {{QStringLiteral("a.txt"), "older\n"}});
    const QString id = record(store, {{QStringLiteral("a.txt"), "l1\nl2\n"}});
    const QString objects = store.folder() + QStringLiteral("/objects");
    QString object;
    for (const QString& name : QDir(objects).entryList(QDir::Files)) {
        QFile file(objects + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        if (file.readAll() == "l1\nl2\n")
            object = file.fileName();
    }
    QVERIFY(!object.isEmpty());
    QVERIFY(QFile::remove(object));
    if (tamper == QLatin1String("changed")) {
        QFile file(object);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("l2\nl1\n");
    }
#ifndef Q_OS_WIN
    else if (tamper == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(object).constData(), 0600), 0);
    } else if (tamper == QLatin1String("link")) {
        QVERIFY(make_link(QStringLiteral("/dev/zero"), object));
    }
#endif
    const auto base = store.base_for(QStringLiteral("a.txt"));
    QVERIFY(base);
    QCOMPARE(base->id, id);
    QVERIFY(base->untrusted);
    QVERIFY(base->bytes.isEmpty());

    // A manifest planted beside the real ones, naming files outside the cache as its
    // objects: pruning deletes nothing of it.
    const QString victim = project.base() + QStringLiteral("/victim.txt");
    QFile planted_victim(victim);
    QVERIFY(planted_victim.open(QIODevice::WriteOnly));
    planted_victim.write("keep me\n");
    planted_victim.close();
    QFile manifest(store.folder() + QStringLiteral("/snapshots/0000000000001-planted-1.json"));
    QVERIFY(manifest.open(QIODevice::WriteOnly));
    manifest.write(R"({"id":"planted","created":1,"files":{"x":"../../../../../../../../)" + victim.toUtf8() + R"("}})");
    manifest.close();
    store.limits.snapshots = 1;
    store.limits.kept_read = 0;
    record(store, {{QStringLiteral("b.txt"), "newer\n"}});
    QVERIFY(QFileInfo::exists(victim));
}

// Other users of the machine can neither list what the AI read nor write through a
// link planted in the store.
void TestSnapshotStore::the_store_is_private()
{
    NEEDS_LINKS();
#ifdef Q_OS_WIN
    QSKIP("on Windows the store is private as the user's %LOCALAPPDATA% is; files have no POSIX modes");
#else
    ProjectFixture project;
    QTemporaryDir cache;
    SnapshotStore store(project.root(), cache.path() + QStringLiteral("/vantor-zozir"));
    record(store, {{QStringLiteral("a.txt"), "secret\n"}});
    for (const QString& folder : {cache.path() + QStringLiteral("/vantor-zozir"), store.folder(),
                                  store.folder() + QStringLiteral("/objects"), store.folder() + QStringLiteral("/snapshots")}) {
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
    }
    for (const QString& name : QDir(store.folder() + QStringLiteral("/objects")).entryList(QDir::Files)) {
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(store.folder() + QStringLiteral("/objects/") + name).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
    }
    // objects/ replaced by a link to a folder elsewhere: the next store of the project
    // turns itself off rather than write there.
    QTemporaryDir elsewhere;
    QVERIFY(QDir(store.folder() + QStringLiteral("/objects")).removeRecursively());
    QVERIFY(make_link(elsewhere.path(), store.folder() + QStringLiteral("/objects")));
    SnapshotStore again(project.root(), cache.path() + QStringLiteral("/vantor-zozir"));
    QStringList said;
    again.console = [&said](const QString& line) { said.append(line); };
    record(again, {{QStringLiteral("a.txt"), "more\n"}});
    QVERIFY(!again.enabled());
    QCOMPARE(said.size(), 1);
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
#endif
}

QTEST_GUILESS_MAIN(TestSnapshotStore)
#include "tst_snapshot_store.moc"
