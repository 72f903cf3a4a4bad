#include "engine/snapshot_store.h"
#include "support/project_fixture.h"

#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

// The store of what the AI read: bounded, shared by content, safe for several
// processes at once, and out of the way when it cannot be written.
class TestSnapshotStore : public QObject
{
    Q_OBJECT

private slots:
    void keeps_the_newest_and_each_file_once();
    void all_stores_stay_under_their_size();
    void two_processes_at_once();
    void an_unusable_cache_turns_the_store_off_data();
    void an_unusable_cache_turns_the_store_off();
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

} // namespace

void TestSnapshotStore::keeps_the_newest_and_each_file_once()
{
    ProjectFixture project;
    QTemporaryDir cache;
    SnapshotStore store(project.root(), cache.path());
    store.limits.snapshots = 10;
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
    const auto write_many = [&](const QByteArray& who) {
        SnapshotStore store(project.root(), cache.path());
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
    };
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(write_many("child") ? 0 : 1);
    const bool parent_ok = write_many("parent");
    int status = -1;
    ::waitpid(child, &status, 0);
    QVERIFY(parent_ok);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    SnapshotStore store(project.root(), cache.path());
    const QDir snapshots(store.folder() + QStringLiteral("/snapshots"));
    QVERIFY(snapshots.entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".tmp")).isEmpty());
    QVERIFY(store.base_for(QStringLiteral("own.txt")));
}

void TestSnapshotStore::an_unusable_cache_turns_the_store_off_data()
{
    QTest::addColumn<bool>("full_disk");
    QTest::newRow("the cache folder cannot be made") << false;
    QTest::newRow("the disk is full") << true;
}

// One line says so; nothing fails.
void TestSnapshotStore::an_unusable_cache_turns_the_store_off()
{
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

QTEST_GUILESS_MAIN(TestSnapshotStore)
#include "tst_snapshot_store.moc"
