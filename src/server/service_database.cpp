#include "server/service_database.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/postgres_engine.h"
#include "server/sqlite_engine.h"

namespace {

const QStringList RESERVED_NAMES = {
    QStringLiteral("api"),     QStringLiteral("raw"),      QStringLiteral("signup"),  QStringLiteral("account"),
    QStringLiteral("download"), QStringLiteral("static"),  QStringLiteral("login"),   QStringLiteral("logout"),
    QStringLiteral("admin"),   QStringLiteral("health"),   QStringLiteral("ws"),      QStringLiteral("live"),
    QStringLiteral("favicon.ico"), QStringLiteral("robots.txt"), QStringLiteral("www"), QStringLiteral("help"),
    QStringLiteral("about"),   QStringLiteral("settings"), QStringLiteral("assets"),  QStringLiteral("index"),
};

// Schema steps, applied in order. SQLite counts how many have run in PRAGMA
// user_version, PostgreSQL in the table schema_version; both have the same tables.
const QStringList SQLITE_MIGRATIONS = {
    QStringLiteral("CREATE TABLE users (id INTEGER PRIMARY KEY, username TEXT NOT NULL UNIQUE, created_at TEXT NOT NULL)"),
    QStringLiteral("CREATE TABLE keys (hash BLOB PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id), "
                   "created_at TEXT NOT NULL)"),
    QStringLiteral("CREATE TABLE sessions (hash BLOB PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id), "
                   "created_at TEXT NOT NULL, expires_at INTEGER NOT NULL)"),
    QStringLiteral("CREATE TABLE live_texts (user_id INTEGER PRIMARY KEY REFERENCES users(id), text TEXT NOT NULL, "
                   "updated_at TEXT NOT NULL)"),
    QStringLiteral("CREATE TABLE bug_reports (id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id), "
                   "title TEXT NOT NULL, description TEXT NOT NULL, created_at TEXT NOT NULL)"),
    // The key in the address of the user's live page; rows from before it get one at open.
    QStringLiteral("ALTER TABLE users ADD COLUMN page_key TEXT"),
    // Counts a user's stored texts, so that pages never go back to an older one.
    QStringLiteral("ALTER TABLE live_texts ADD COLUMN version INTEGER NOT NULL DEFAULT 0"),
    // In step with PostgreSQL's count: SQLite's TEXT holds any bytes already.
    QStringLiteral("SELECT 1"),
};

const QStringList POSTGRES_MIGRATIONS = {
    QStringLiteral("CREATE TABLE users (id BIGSERIAL PRIMARY KEY, username TEXT NOT NULL UNIQUE, created_at TEXT NOT NULL)"),
    QStringLiteral("CREATE TABLE keys (hash BYTEA PRIMARY KEY, user_id BIGINT NOT NULL REFERENCES users(id), "
                   "created_at TEXT NOT NULL)"),
    QStringLiteral("CREATE TABLE sessions (hash BYTEA PRIMARY KEY, user_id BIGINT NOT NULL REFERENCES users(id), "
                   "created_at TEXT NOT NULL, expires_at BIGINT NOT NULL)"),
    QStringLiteral("CREATE TABLE live_texts (user_id BIGINT PRIMARY KEY REFERENCES users(id), text TEXT NOT NULL, "
                   "updated_at TEXT NOT NULL)"),
    QStringLiteral("CREATE TABLE bug_reports (id BIGSERIAL PRIMARY KEY, user_id BIGINT NOT NULL REFERENCES users(id), "
                   "title TEXT NOT NULL, description TEXT NOT NULL, created_at TEXT NOT NULL)"),
    QStringLiteral("ALTER TABLE users ADD COLUMN page_key TEXT"),
    // (Databases made before set lz4 compression in this step too; see _prefer_lz4.)
    QStringLiteral("ALTER TABLE live_texts ADD COLUMN version BIGINT NOT NULL DEFAULT 0"),
    // Texts are bytes: a TEXT column refuses U+0000, which is valid UTF-8 and which a
    // shared file may hold past its first 2048 bytes.
    QStringLiteral("ALTER TABLE live_texts ALTER COLUMN text TYPE BYTEA USING convert_to(text, 'UTF8')"),
};


const QString USER_COLUMNS = QStringLiteral("users.id, users.username, users.created_at, users.page_key");

ServiceDatabase::User user_from(const QVariantList& row)
{
    return {row.value(0).toLongLong(), row.value(1).toString(), row.value(2).toString(), row.value(3).toString()};
}

DbStatus status_of(const SqlEngine::Result& result)
{
    return result.unavailable ? DbStatus::Unavailable : DbStatus::Failed;
}

template <class T>
DbResult<T> failed(const SqlEngine::Result& result)
{
    return DbResult<T>::fail(status_of(result), result.error);
}

// The first row's user, or why there is none.
DbResult<ServiceDatabase::User> first_user(const SqlEngine::Result& found)
{
    if (!found.ok)
        return failed<ServiceDatabase::User>(found);
    if (found.rows.isEmpty())
        return DbResult<ServiceDatabase::User>::fail(DbStatus::NotFound);
    return user_from(found.rows[0]);
}

} // namespace

ServiceDatabase::ServiceDatabase() = default;
ServiceDatabase::~ServiceDatabase() = default;

bool ServiceDatabase::is_postgres_address(const QString& address)
{
    return address.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
           address.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

QString ServiceDatabase::shown_address(const QString& address)
{
    if (!QRegularExpression(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://")).match(address).hasMatch())
        return address;
    return PgConnection::without_password(address);
}

bool ServiceDatabase::is_postgres() const
{
    return _engine && _engine->is_postgres();
}

QString ServiceDatabase::timestamp(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

bool ServiceDatabase::is_valid_username(const QString& username)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9][a-z0-9_-]{0,31}$"));
    return pattern.match(username).hasMatch() && !RESERVED_NAMES.contains(username);
}

QByteArray ServiceDatabase::_hash(const QString& secret)
{
    return QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256);
}

QString ServiceDatabase::_new_secret(int bytes_count)
{
    QByteArray bytes(bytes_count, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Before open() has made an engine, every statement finds the database out of reach.
SqlEngine::Result ServiceDatabase::_run(const QString& sql, const QVariantList& params) const
{
    if (!_engine) {
        SqlEngine::Result result;
        result.unavailable = true;
        result.error = QStringLiteral("The database is not open.");
        return result;
    }
    return _engine->run(sql, params);
}

std::optional<QString> ServiceDatabase::open(const QString& address)
{
    _address = address;
    _opened = false;
    const QString shown = shown_address(address);
    std::optional<QString> error;
    if (is_postgres_address(address)) {
        auto engine = std::make_unique<PostgresEngine>();
        error = engine->open(address.toStdString());
        _engine = std::move(engine);
    } else if (QRegularExpression(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://")).match(address).hasMatch()) {
        return QStringLiteral("Cannot open the database '%1': use a file path or a postgresql:// address.").arg(shown);
    } else {
        QString problem;
        if (!_open_private_file(address, &problem))
            return QStringLiteral("Cannot open the database '%1': %2").arg(shown, problem);
        auto engine = std::make_unique<SqliteEngine>();
        error = engine->open(address);
        _engine = std::move(engine);
    }
    if (error)
        return QStringLiteral("Cannot open the database '%1': %2").arg(shown, *error);
    QString problem;
    if (!(is_postgres() ? _migrate_postgres(&problem) : _migrate(&problem)) || !_give_page_keys(&problem))
        return QStringLiteral("Cannot prepare the database '%1': %2").arg(shown, problem);
    _opened = true;
    if (is_postgres())
        _prefer_lz4();
    return std::nullopt;
}

// The folder made for the owner alone (0700), the file too (0600): the database holds
// page keys, which let anyone read a user's shared code. The database's own file is
// never opened here: closing any descriptor of it would drop the locks SQLite holds on
// it in this process, and another process opening it (add-user, a sqlite3 reader) would
// then take itself for the last user and remove the live write-ahead log. A new file is
// made under a name of its own and linked into place, which fails harmlessly when
// another connection made it first; SQLite gives its journal files the file's mode.
bool ServiceDatabase::_open_private_file(const QString& path, QString* error)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("cannot make the folder '%1'").arg(folder);
            return false;
        }
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    const QByteArray file = QFile::encodeName(path);
    struct stat info {};
    if (::stat(file.constData(), &info) == 0)
        return true;
    QByteArray temporary = QFile::encodeName(QDir(folder).filePath(QStringLiteral(".new-database-XXXXXX")));
    const int fd = ::mkstemp(temporary.data()); // 0600
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::close(fd);
    bool made = ::link(temporary.constData(), file.constData()) == 0 || errno == EEXIST;
    int made_error = errno;
    ::unlink(temporary.constData());
    if (!made && made_error != ENOENT) {
        // A file system without hard links: a file that did not exist yet has no locks
        // to lose.
        const int created = ::open(file.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        made = created >= 0 || errno == EEXIST;
        made_error = errno;
        if (created >= 0)
            ::close(created);
    }
    if (!made) {
        *error = QString::fromLocal8Bit(std::strerror(made_error));
        return false;
    }
    return true;
}

// lz4 (PostgreSQL 14 and newer, when built with it) makes rewriting live texts several
// times cheaper than the default compression, which costs more time than it saves. It
// is only a speed choice: without it the texts keep the server's default.
void ServiceDatabase::_prefer_lz4()
{
    const SqlEngine::Result current = _run(
        QStringLiteral("SELECT attcompression::text FROM pg_attribute WHERE attrelid = 'live_texts'::regclass AND "
                       "attname = 'text'"));
    if (current.ok && !current.rows.isEmpty() && current.rows[0].value(0).toString() == QLatin1String("l"))
        return;
    const SqlEngine::Result set = _run(QStringLiteral("ALTER TABLE live_texts ALTER COLUMN text SET COMPRESSION lz4"));
    if (!set.ok) {
        _notices.append(QStringLiteral("Live texts keep PostgreSQL's default compression: lz4 is not available (%1).")
                            .arg(set.error.simplified()));
    }
}

void ServiceDatabase::set_synchronous(bool synchronous)
{
    _engine->set_synchronous(synchronous);
}

bool ServiceDatabase::_migrate(QString* error)
{
    const SqlEngine::Result applied = _run(QStringLiteral("PRAGMA user_version"));
    if (!applied.ok || applied.rows.isEmpty()) {
        *error = applied.error;
        return false;
    }
    for (int step = applied.rows[0].value(0).toInt(); step < SQLITE_MIGRATIONS.size(); ++step) {
        _run(QStringLiteral("BEGIN"));
        SqlEngine::Result result = _run(SQLITE_MIGRATIONS[step]);
        if (result.ok)
            result = _run(QStringLiteral("PRAGMA user_version = %1").arg(step + 1));
        if (!result.ok) {
            *error = result.error;
            _run(QStringLiteral("ROLLBACK"));
            return false;
        }
        _run(QStringLiteral("COMMIT"));
    }
    return true;
}

// Instances that start together take turns: the lock is held until the transaction
// ends, and every step runs in it (PostgreSQL changes tables transactionally).
bool ServiceDatabase::_migrate_postgres(QString* error)
{
    const SqlEngine::Result encoding = _run(QStringLiteral("SHOW server_encoding"));
    if (!encoding.ok || encoding.rows.isEmpty() || encoding.rows[0].value(0).toString() != QLatin1String("UTF8")) {
        *error = encoding.ok ? QStringLiteral("the database must use the UTF8 encoding (CREATE DATABASE ... ENCODING 'UTF8').")
                             : encoding.error;
        return false;
    }
    const auto fail = [&](const SqlEngine::Result& result) {
        *error = result.error;
        _run(QStringLiteral("ROLLBACK"));
        return false;
    };
    SqlEngine::Result result = _run(QStringLiteral("BEGIN"));
    if (result.ok)
        result = _run(QStringLiteral("SELECT pg_advisory_xact_lock(7342016)"));
    if (result.ok)
        result = _run(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"));
    if (result.ok)
        result = _run(QStringLiteral("SELECT version FROM schema_version"));
    if (!result.ok)
        return fail(result);
    const bool first = result.rows.isEmpty();
    const int applied = first ? 0 : result.rows[0].value(0).toInt();
    for (int step = applied; step < POSTGRES_MIGRATIONS.size(); ++step) {
        if (const SqlEngine::Result migration = _run(POSTGRES_MIGRATIONS[step]); !migration.ok)
            return fail(migration);
    }
    if (applied < POSTGRES_MIGRATIONS.size()) {
        result = first ? _run(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"), {int(POSTGRES_MIGRATIONS.size())})
                       : _run(QStringLiteral("UPDATE schema_version SET version = ?"), {int(POSTGRES_MIGRATIONS.size())});
        if (!result.ok)
            return fail(result);
    }
    result = _run(QStringLiteral("COMMIT"));
    if (!result.ok)
        return fail(result);
    return true;
}

// Accounts made before page keys existed get theirs from the system's random source,
// which SQL's own random functions are not.
bool ServiceDatabase::_give_page_keys(QString* error)
{
    const SqlEngine::Result missing = _run(QStringLiteral("SELECT id FROM users WHERE page_key IS NULL"));
    if (!missing.ok) {
        *error = missing.error;
        return false;
    }
    if (missing.rows.isEmpty())
        return true;
    _run(QStringLiteral("BEGIN"));
    for (const QVariantList& row : missing.rows) {
        if (!new_page_key(row.value(0).toLongLong())) {
            *error = QStringLiteral("Cannot give the account %1 a page key.").arg(row.value(0).toLongLong());
            _run(QStringLiteral("ROLLBACK"));
            return false;
        }
    }
    return _run(QStringLiteral("COMMIT")).ok;
}

DbResult<QString> ServiceDatabase::new_page_key(qint64 user_id)
{
    const QString key = _new_secret(PAGE_KEY_BYTES);
    const SqlEngine::Result update =
        _run(QStringLiteral("UPDATE users SET page_key = ? WHERE id = ?"), {key, user_id});
    if (!update.ok)
        return failed<QString>(update);
    if (update.rows_affected != 1)
        return DbResult<QString>::fail(DbStatus::NotFound);
    return key;
}

DbResult<ServiceDatabase::User> ServiceDatabase::user_by_page(const QString& username, const QString& key) const
{
    DbResult<User> user = user_by_name(username);
    if (user && !same_secret(user->page_key, key))
        return DbResult<User>::fail(DbStatus::NotFound);
    return user;
}

// Takes as long for a wrong key as for a right one of the same length, so that
// timing tells nothing about how much of a guess was right.
bool ServiceDatabase::same_secret(const QString& expected, const QString& given)
{
    const QByteArray a = expected.toUtf8();
    const QByteArray b = given.toUtf8();
    unsigned char difference = a.size() == b.size() && !a.isEmpty() ? 0 : 1;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return difference == 0;
}

DbResult<QString> ServiceDatabase::add_user_refusal(const QString& username, QString* error)
{
    const QString message = QStringLiteral("The user name '%1' is not allowed: use 1 to 32 of a-z, 0-9, '-' and "
                                           "'_', starting with a letter or digit.")
                                .arg(username);
    if (error)
        *error = message;
    return DbResult<QString>::fail(DbStatus::Failed, message);
}

DbResult<QString> ServiceDatabase::add_user(const QString& username, QString* error)
{
    if (!is_valid_username(username))
        return add_user_refusal(username, error);
    const QString now = timestamp(QDateTime::currentDateTimeUtc());
    const QString key = _new_secret();
    const auto fail = [&](DbStatus status, const QString& message) {
        _run(QStringLiteral("ROLLBACK"));
        if (error)
            *error = message;
        return DbResult<QString>::fail(status, message);
    };
    _run(QStringLiteral("BEGIN"));
    const SqlEngine::Result user =
        _run(QStringLiteral("INSERT INTO users (username, created_at, page_key) VALUES (?, ?, ?) "
                                    "ON CONFLICT (username) DO NOTHING RETURNING id"),
                     {username, now, _new_secret(PAGE_KEY_BYTES)});
    if (!user.ok)
        return fail(status_of(user), user.error);
    if (user.rows.isEmpty())
        return fail(DbStatus::Taken, QStringLiteral("The user name '%1' is taken.").arg(username));
    const SqlEngine::Result key_row =
        _run(QStringLiteral("INSERT INTO keys (hash, user_id, created_at) VALUES (?, ?, ?)"),
                     {_hash(key), user.rows[0].value(0), now});
    if (!key_row.ok)
        return fail(status_of(key_row), key_row.error);
    if (const SqlEngine::Result commit = _run(QStringLiteral("COMMIT")); !commit.ok)
        return fail(status_of(commit), commit.error);
    return key;
}

DbResult<ServiceDatabase::User> ServiceDatabase::user_by_name(const QString& username) const
{
    return first_user(
        _run(QStringLiteral("SELECT %1 FROM users WHERE username = ?").arg(USER_COLUMNS), {username}));
}

DbResult<std::pair<QString, ServiceDatabase::User>> ServiceDatabase::login_with_key(const QString& key,
                                                                                   const QDateTime& now)
{
    using Login = std::pair<QString, User>;
    const DbResult<User> user = first_user(_run(
        QStringLiteral("SELECT %1 FROM keys JOIN users ON users.id = keys.user_id WHERE keys.hash = ?").arg(USER_COLUMNS),
        {_hash(key)}));
    if (!user)
        return DbResult<Login>::fail(user.status(), user.error());
    const QString token = _new_secret();
    const SqlEngine::Result session = _run(
        QStringLiteral("INSERT INTO sessions (hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)"),
        {_hash(token), user->id, timestamp(now), now.addDays(SESSION_DAYS).toSecsSinceEpoch()});
    if (!session.ok)
        return failed<Login>(session);
    return Login(token, *user);
}

DbResult<ServiceDatabase::User> ServiceDatabase::session_user(const QString& token, const QDateTime& now) const
{
    if (token.isEmpty())
        return DbResult<User>::fail(DbStatus::NotFound);
    return first_user(_run(QStringLiteral("SELECT %1 FROM sessions JOIN users ON users.id = sessions.user_id "
                                                  "WHERE sessions.hash = ? AND sessions.expires_at > ?")
                                       .arg(USER_COLUMNS),
                                   {_hash(token), now.toSecsSinceEpoch()}));
}

DbResult<bool> ServiceDatabase::add_bug_report(qint64 user_id, const QString& title, const QString& description,
                                               const QDateTime& now)
{
    const SqlEngine::Result added =
        _run(QStringLiteral("INSERT INTO bug_reports (user_id, title, description, created_at) VALUES (?, ?, ?, ?)"),
                     {user_id, title, description, timestamp(now)});
    if (!added.ok)
        return failed<bool>(added);
    return true;
}

// Texts go in and come out as their UTF-8 bytes, so that nothing is converted on the
// way: SQLite binds them as blobs cast to TEXT and reads them back cast to blobs;
// PostgreSQL keeps them as BYTEA.
DbResult<StoredText> ServiceDatabase::live_text(qint64 user_id, qint64 known_version) const
{
    // A text already in memory is not read again: one query tells whether it still is
    // the stored one, and reads it only when it is not. Versions start at 0 in
    // databases from before them: -1 stands for none.
    const qint64 asked = known_version > 0 ? known_version : -1;
    const SqlEngine::Result found = _run(
        is_postgres() ? QStringLiteral("SELECT CASE WHEN version = ? THEN NULL ELSE text END, updated_at, version, version = ? "
                                       "FROM live_texts WHERE user_id = ?")
                      : QStringLiteral("SELECT CASE WHEN version = ? THEN NULL ELSE CAST(text AS BLOB) END, updated_at, version, "
                                       "version = ? FROM live_texts WHERE user_id = ?"),
        {asked, asked, user_id});
    if (!found.ok)
        return failed<StoredText>(found);
    if (found.rows.isEmpty())
        return DbResult<StoredText>::fail(DbStatus::NotFound);
    const QVariantList& row = found.rows[0];
    const qint64 version = row.value(2).toLongLong();
    const bool unchanged = known_version > 0 && version == known_version;
    return StoredText{unchanged ? std::string() : row.value(0).toByteArray().toStdString(), row.value(1).toString().toStdString(),
                      version, unchanged};
}

DbStatus ServiceDatabase::store_live_texts(std::vector<std::pair<qint64, LiveText>>& texts, const std::string& announcer)
{
    if (texts.empty())
        return DbStatus::Ok;
    // The bytes are not copied: the texts outlive the statements.
    const auto bytes_of = [](const LiveText& live) {
        return QByteArray::fromRawData(live.text->data(), qsizetype(live.text->size()));
    };
    if (is_postgres()) {
        // One statement stores the batch and announces each text: it commits, and the
        // announcements go out, in one round trip.
        QString values;
        QVariantList params;
        for (const auto& [user_id, live] : texts) {
            values += values.isEmpty() ? QStringLiteral("(?, ?, ?, 1)") : QStringLiteral(", (?, ?, ?, 1)");
            params << user_id << bytes_of(live) << QString::fromStdString(live.updated_at);
        }
        params << QString::fromStdString(announcer);
        const SqlEngine::Result stored = _run(
            QStringLiteral("WITH saved AS (INSERT INTO live_texts (user_id, text, updated_at, version) VALUES %1 "
                           "ON CONFLICT (user_id) DO UPDATE SET text = excluded.text, updated_at = excluded.updated_at, "
                           "version = live_texts.version + 1 RETURNING user_id, version) "
                           "SELECT user_id, version, pg_notify('%2', user_id || ':' || version || ':' || CAST(? AS TEXT)) FROM saved")
                .arg(values, QLatin1String(LIVE_CHANNEL)),
            params);
        if (!stored.ok)
            return status_of(stored);
        if (stored.rows.size() != qsizetype(texts.size()))
            return DbStatus::Failed;
        std::map<qint64, qint64> versions;
        for (const QVariantList& row : stored.rows)
            versions[row.value(0).toLongLong()] = row.value(1).toLongLong();
        for (auto& [user_id, live] : texts)
            live.version = versions[user_id];
        return DbStatus::Ok;
    }
    _run(QStringLiteral("BEGIN"));
    for (auto& [user_id, live] : texts) {
        const SqlEngine::Result stored = _run(
            QStringLiteral("INSERT INTO live_texts (user_id, text, updated_at, version) VALUES (?, CAST(? AS TEXT), ?, 1) "
                           "ON CONFLICT(user_id) DO UPDATE SET text = excluded.text, updated_at = excluded.updated_at, "
                           "version = live_texts.version + 1 RETURNING version"),
            {user_id, bytes_of(live), QString::fromStdString(live.updated_at)});
        if (!stored.ok || stored.rows.isEmpty()) {
            _run(QStringLiteral("ROLLBACK"));
            return stored.ok ? DbStatus::Failed : status_of(stored);
        }
        live.version = stored.rows[0].value(0).toLongLong();
    }
    const SqlEngine::Result commit = _run(QStringLiteral("COMMIT"));
    return commit.ok ? DbStatus::Ok : status_of(commit);
}

DbStatus ServiceDatabase::announce_read(qint64 user_id, const std::string& id, const std::string& at,
                                        const std::string& announcer)
{
    if (!is_postgres())
        return DbStatus::Ok;
    const SqlEngine::Result sent = _run(
        QStringLiteral("SELECT pg_notify('%1', 'read:' || CAST(? AS TEXT) || ':' || ? || ':' || ? || ':' || ?)")
            .arg(QLatin1String(LIVE_CHANNEL)),
        {user_id, QString::fromStdString(id), QString::fromStdString(at), QString::fromStdString(announcer)});
    return sent.ok ? DbStatus::Ok : status_of(sent);
}

DbStatus ServiceDatabase::announce_closed_pages(qint64 user_id, const std::string& announcer)
{
    if (!is_postgres())
        return DbStatus::Ok;
    const SqlEngine::Result sent = _run(
        QStringLiteral("SELECT pg_notify('%1', 'close:' || CAST(? AS TEXT) || ':' || CAST(? AS TEXT))").arg(QLatin1String(LIVE_CHANNEL)),
        {user_id, QString::fromStdString(announcer)});
    return sent.ok ? DbStatus::Ok : status_of(sent);
}
