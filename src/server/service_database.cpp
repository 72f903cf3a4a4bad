#include "server/service_database.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace {

const QStringList RESERVED_NAMES = {
    QStringLiteral("api"),     QStringLiteral("raw"),      QStringLiteral("signup"),  QStringLiteral("account"),
    QStringLiteral("download"), QStringLiteral("static"),  QStringLiteral("login"),   QStringLiteral("logout"),
    QStringLiteral("admin"),   QStringLiteral("health"),   QStringLiteral("ws"),      QStringLiteral("live"),
    QStringLiteral("favicon.ico"), QStringLiteral("robots.txt"), QStringLiteral("www"), QStringLiteral("help"),
    QStringLiteral("about"),   QStringLiteral("settings"), QStringLiteral("assets"),  QStringLiteral("index"),
};

// Schema steps, applied in order; PRAGMA user_version counts how many have run.
const QStringList MIGRATIONS = {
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
};

const QString USER_COLUMNS = QStringLiteral("users.id, users.username, users.created_at, users.page_key");

ServiceDatabase::User user_from(const QSqlQuery& query, int first_column)
{
    return {query.value(first_column).toLongLong(), query.value(first_column + 1).toString(),
            query.value(first_column + 2).toString(), query.value(first_column + 3).toString()};
}

} // namespace

ServiceDatabase::ServiceDatabase() : _connection(QUuid::createUuid().toString()) {}

ServiceDatabase::~ServiceDatabase()
{
    if (_db.isValid()) {
        _db.close();
        _db = QSqlDatabase();
        QSqlDatabase::removeDatabase(_connection);
    }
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

std::optional<QString> ServiceDatabase::open(const QString& path)
{
    _db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _connection);
    _db.setDatabaseName(path);
    if (!_db.open())
        return QStringLiteral("Cannot open the database '%1': %2").arg(path, _db.lastError().text());
    QSqlQuery pragma(_db);
    for (const char* statement : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON",
                                  "PRAGMA busy_timeout=5000"}) {
        if (!pragma.exec(QString::fromLatin1(statement)))
            return QStringLiteral("Cannot use the database '%1': %2").arg(path, pragma.lastError().text());
    }
    QString error;
    if (!_migrate(&error) || !_give_page_keys(&error))
        return QStringLiteral("Cannot prepare the database '%1': %2").arg(path, error);
    return std::nullopt;
}

void ServiceDatabase::set_synchronous(bool synchronous)
{
    QSqlQuery(_db).exec(synchronous ? QStringLiteral("PRAGMA synchronous=NORMAL") : QStringLiteral("PRAGMA synchronous=OFF"));
}

bool ServiceDatabase::_migrate(QString* error)
{
    QSqlQuery query(_db);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        *error = query.lastError().text();
        return false;
    }
    const int applied = query.value(0).toInt();
    for (int step = applied; step < MIGRATIONS.size(); ++step) {
        _db.transaction();
        QSqlQuery migration(_db);
        if (!migration.exec(MIGRATIONS[step]) ||
            !migration.exec(QStringLiteral("PRAGMA user_version = %1").arg(step + 1))) {
            *error = migration.lastError().text();
            _db.rollback();
            return false;
        }
        _db.commit();
    }
    return true;
}

// Accounts made before page keys existed get theirs from the system's random source,
// which SQL's own random functions are not.
bool ServiceDatabase::_give_page_keys(QString* error)
{
    QSqlQuery missing(_db);
    if (!missing.exec(QStringLiteral("SELECT id FROM users WHERE page_key IS NULL"))) {
        *error = missing.lastError().text();
        return false;
    }
    QList<qint64> ids;
    while (missing.next())
        ids.append(missing.value(0).toLongLong());
    if (ids.isEmpty())
        return true;
    _db.transaction();
    for (const qint64 id : ids) {
        if (!new_page_key(id)) {
            *error = QStringLiteral("Cannot give the account %1 a page key.").arg(id);
            _db.rollback();
            return false;
        }
    }
    return _db.commit();
}

std::optional<QString> ServiceDatabase::new_page_key(qint64 user_id)
{
    const QString key = _new_secret(PAGE_KEY_BYTES);
    QSqlQuery update(_db);
    update.prepare(QStringLiteral("UPDATE users SET page_key = ? WHERE id = ?"));
    update.addBindValue(key);
    update.addBindValue(user_id);
    if (!update.exec() || update.numRowsAffected() != 1)
        return std::nullopt;
    return key;
}

std::optional<ServiceDatabase::User> ServiceDatabase::user_by_page(const QString& username, const QString& key) const
{
    std::optional<User> user = user_by_name(username);
    if (!user || !same_secret(user->page_key, key))
        return std::nullopt;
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

std::optional<QString> ServiceDatabase::add_user(const QString& username, QString* error)
{
    if (!is_valid_username(username)) {
        *error = QStringLiteral("The user name '%1' is not allowed: use 1 to 32 of a-z, 0-9, '-' and '_', starting "
                                "with a letter or digit.")
                     .arg(username);
        return std::nullopt;
    }
    const QString now = timestamp(QDateTime::currentDateTimeUtc());
    const QString key = _new_secret();
    _db.transaction();
    QSqlQuery user(_db);
    user.prepare(QStringLiteral("INSERT INTO users (username, created_at, page_key) VALUES (?, ?, ?)"));
    user.addBindValue(username);
    user.addBindValue(now);
    user.addBindValue(_new_secret(PAGE_KEY_BYTES));
    if (!user.exec()) {
        _db.rollback();
        *error = user_by_name(username) ? QStringLiteral("The user name '%1' is taken.").arg(username)
                                        : user.lastError().text();
        return std::nullopt;
    }
    QSqlQuery key_row(_db);
    key_row.prepare(QStringLiteral("INSERT INTO keys (hash, user_id, created_at) VALUES (?, ?, ?)"));
    key_row.addBindValue(_hash(key));
    key_row.addBindValue(user.lastInsertId());
    key_row.addBindValue(now);
    if (!key_row.exec()) {
        _db.rollback();
        *error = key_row.lastError().text();
        return std::nullopt;
    }
    _db.commit();
    return key;
}

std::optional<ServiceDatabase::User> ServiceDatabase::user_by_name(const QString& username) const
{
    QSqlQuery query(_db);
    query.prepare(QStringLiteral("SELECT %1 FROM users WHERE username = ?").arg(USER_COLUMNS));
    query.addBindValue(username);
    if (!query.exec() || !query.next())
        return std::nullopt;
    return user_from(query, 0);
}

std::optional<std::pair<QString, ServiceDatabase::User>> ServiceDatabase::login_with_key(const QString& key,
                                                                                        const QDateTime& now)
{
    QSqlQuery query(_db);
    query.prepare(QStringLiteral("SELECT %1 FROM keys JOIN users ON users.id = keys.user_id WHERE keys.hash = ?")
                      .arg(USER_COLUMNS));
    query.addBindValue(_hash(key));
    if (!query.exec() || !query.next())
        return std::nullopt;
    const User user = user_from(query, 0);
    const QString token = _new_secret();
    QSqlQuery session(_db);
    session.prepare(QStringLiteral("INSERT INTO sessions (hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)"));
    session.addBindValue(_hash(token));
    session.addBindValue(user.id);
    session.addBindValue(timestamp(now));
    session.addBindValue(now.addDays(SESSION_DAYS).toSecsSinceEpoch());
    if (!session.exec())
        return std::nullopt;
    return std::make_pair(token, user);
}

std::optional<ServiceDatabase::User> ServiceDatabase::session_user(const QString& token, const QDateTime& now) const
{
    if (token.isEmpty())
        return std::nullopt;
    QSqlQuery query(_db);
    query.prepare(QStringLiteral("SELECT %1 FROM sessions JOIN users ON users.id = sessions.user_id "
                                 "WHERE sessions.hash = ? AND sessions.expires_at > ?")
                      .arg(USER_COLUMNS));
    query.addBindValue(_hash(token));
    query.addBindValue(now.toSecsSinceEpoch());
    if (!query.exec() || !query.next())
        return std::nullopt;
    return user_from(query, 0);
}

bool ServiceDatabase::add_bug_report(qint64 user_id, const QString& title, const QString& description,
                                     const QDateTime& now)
{
    QSqlQuery query(_db);
    query.prepare(QStringLiteral("INSERT INTO bug_reports (user_id, title, description, created_at) VALUES (?, ?, ?, ?)"));
    query.addBindValue(user_id);
    query.addBindValue(title);
    query.addBindValue(description);
    query.addBindValue(timestamp(now));
    return query.exec();
}

// Texts go in and come out as their UTF-8 bytes: bound as blobs and cast to TEXT, read
// back cast to blobs, so that nothing is converted on the way.
std::optional<StoredText> ServiceDatabase::live_text(qint64 user_id) const
{
    QSqlQuery query(_db);
    query.prepare(QStringLiteral("SELECT CAST(text AS BLOB), updated_at FROM live_texts WHERE user_id = ?"));
    query.addBindValue(user_id);
    if (!query.exec() || !query.next())
        return std::nullopt;
    return StoredText{query.value(0).toByteArray().toStdString(), query.value(1).toString().toStdString()};
}

bool ServiceDatabase::store_live_texts(const std::vector<std::pair<qint64, LiveText>>& texts)
{
    _db.transaction();
    QSqlQuery query(_db);
    query.prepare(QStringLiteral("INSERT INTO live_texts (user_id, text, updated_at) VALUES (?, CAST(? AS TEXT), ?) "
                                 "ON CONFLICT(user_id) DO UPDATE SET text = excluded.text, updated_at = excluded.updated_at"));
    for (const auto& [user_id, live] : texts) {
        query.addBindValue(user_id);
        // The bytes are not copied: the text outlives the statement.
        query.addBindValue(QByteArray::fromRawData(live.text->data(), qsizetype(live.text->size())));
        query.addBindValue(QString::fromStdString(live.updated_at));
        if (!query.exec()) {
            _db.rollback();
            return false;
        }
    }
    return _db.commit();
}
