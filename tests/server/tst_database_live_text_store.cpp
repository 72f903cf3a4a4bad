#include "server/database_live_text_store.h"
#include "server/database_pool.h"
#include "server/service_database.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>
#include <thread>

using namespace std::chrono_literals;

// The store's writer on a real SQLite database: what a stop stores, and what the
// database refuses.
class TestDatabaseLiveTextStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void a_stop_stores_what_waits_while_the_database_takes_it_data();
    void a_stop_stores_what_waits_while_the_database_takes_it();
    void a_refused_text_drops_alone();

private:
    static LiveText text(const std::string& bytes) { return {std::make_shared<const Bytes>(bytes), "t", 0, {}}; }
    QStringList stored_texts();

    QTemporaryDir _dir;
    QString _database;
    int _round = 0;
    std::vector<qint64> _users;
    std::unique_ptr<DatabasePool> _pool;
};

void TestDatabaseLiveTextStore::init()
{
    _database = _dir.filePath(QStringLiteral("store-%1-%2.sqlite").arg(QLatin1String(QTest::currentTestFunction())).arg(++_round));
    ServiceDatabase db;
    QVERIFY(!db.open(_database));
    _users.clear();
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("user%1").arg(i);
        QVERIFY(db.add_user(name));
        _users.push_back(db.user_by_name(name)->id);
    }
    _pool = std::make_unique<DatabasePool>(_database, 1, 16, [](std::function<void()>) {});
    QVERIFY(!_pool->start());
}

void TestDatabaseLiveTextStore::cleanup()
{
    _pool->stop(5s);
    _pool.reset();
}

QStringList TestDatabaseLiveTextStore::stored_texts()
{
    QStringList texts;
    {
        QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        check.setDatabaseName(_database);
        check.open();
        QSqlQuery query(QStringLiteral("SELECT CAST(text AS BLOB) FROM live_texts ORDER BY user_id"), check);
        while (query.next())
            texts.append(QString::fromUtf8(query.value(0).toByteArray()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return texts;
}

void TestDatabaseLiveTextStore::a_stop_stores_what_waits_while_the_database_takes_it_data()
{
    QTest::addColumn<int>("write_ms"); // how long each text takes to write
    QTest::addColumn<int>("unstored");
    // Six texts of 300 ms each outlast a stall limit of 500 ms in all, but each comes
    // within it: every one is stored.
    QTest::newRow("slow but moving") << 300 << 0;
    // A database that takes longer than the limit for one text is given up on: none is
    // stored by then.
    QTest::newRow("stalled") << 1000 << 6;
}

void TestDatabaseLiveTextStore::a_stop_stores_what_waits_while_the_database_takes_it()
{
    QFETCH(int, write_ms);
    QFETCH(int, unstored);
    DatabaseLiveTextStore store(_database, *_pool, 10s, nullptr, {}, 1); // a transaction per text
    store.log = [](const QString&) {};
    store.before_write = [write_ms] { std::this_thread::sleep_for(std::chrono::milliseconds(write_ms)); };
    for (std::size_t i = 0; i < _users.size(); ++i)
        store.store(_users[i], text("text of user " + std::to_string(i)));
    bool stuck = false;
    const std::size_t left = store.stop(60s, &stuck, 500ms);
    QCOMPARE(int(left), unstored);
    QCOMPARE(stuck, unstored > 0); // still inside its write when given up on
    if (!stuck)
        QCOMPARE(stored_texts().size(), int(_users.size()));
    else
        store.stop(60s); // let the writer end before the store goes
}

// One text the database refuses (its user is gone) is dropped alone, with word to its
// publisher and a log line that does not quote it; the others are stored.
void TestDatabaseLiveTextStore::a_refused_text_drops_alone()
{
    DatabaseLiveTextStore store(_database, *_pool, 10s);
    QStringList logged;
    std::vector<std::pair<qint64, QString>> refused;
    std::mutex mutex;
    store.log = [&](const QString& line) {
        const std::lock_guard lock(mutex);
        logged.append(line);
    };
    store.on_refused = [&](qint64 user_id, const TextBytes&, const QString& reason) {
        const std::lock_guard lock(mutex);
        refused.emplace_back(user_id, reason);
    };
    store.store(_users[0], text("kept one"));
    store.store(999'999, text("secret of nobody"));
    store.store(_users[1], text("kept two"));
    QVERIFY(store.flush(30s));
    store.stop(30s);
    QCOMPARE(stored_texts(), (QStringList{QStringLiteral("kept one"), QStringLiteral("kept two")}));
    QCOMPARE(refused.size(), std::size_t(1));
    QCOMPARE(refused[0].first, qint64(999'999));
    QVERIFY(refused[0].second.contains(QStringLiteral("could not store")));
    QCOMPARE(logged.size(), 1);
    QVERIFY(logged[0].contains(QStringLiteral("999999")) && !logged[0].contains(QStringLiteral("secret")));
}

QTEST_GUILESS_MAIN(TestDatabaseLiveTextStore)
#include "tst_database_live_text_store.moc"
