#pragma once

#include "server/db_result.h"
#include "server/live_text.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "server/sql_engine.h"

// The service's store, a SQLite file or a PostgreSQL database: accounts, their keys,
// sessions, live texts and issue reports. Several service instances may share one
// PostgreSQL database. Keys and session tokens are random 256-bit values kept only as SHA-256
// hashes. Page keys (128 bits) are kept as they are: the service hands the page's
// link back at every login. Every statement is prepared; nothing from outside is spliced into SQL.
// Every call says why it gave no value (see DbResult). One object is used by one thread.
class ServiceDatabase
{
public:
    struct User
    {
        qint64 id = 0;
        QString username;
        QString created_at;
        QString page_key; // in the address of the user's live page
    };

    static constexpr qint64 SESSION_DAYS = 30;
    static constexpr int PAGE_KEY_BYTES = 16; // 128 random bits

    ServiceDatabase();
    ~ServiceDatabase();
    ServiceDatabase(const ServiceDatabase&) = delete;
    ServiceDatabase& operator=(const ServiceDatabase&) = delete;

    // Opens (creating when missing, with its folder) and migrates the database at
    // `address`: a file path or a postgresql:// URI. The error text otherwise, which
    // never shows a password. A SQLite file is made for its owner alone (0600, in a
    // folder of 0700): it holds page keys.
    std::optional<QString> open(const QString& address);
    // What open() has to say besides (say, that lz4 is not there), one line each.
    const QStringList& notices() const { return _notices; }
    const QString& address() const { return _address; }
    // Whether the last open() succeeded.
    bool is_open() const { return _opened; }
    bool is_postgres() const;
    // Whether commits wait for the disk (they do by default; SQLite only).
    void set_synchronous(bool synchronous);

    static bool is_postgres_address(const QString& address);
    // `address` as messages may show it: without its password.
    static QString shown_address(const QString& address);

    // Creates an account and returns its key; Taken for a name in use, the error text
    // also in `error` when given.
    DbResult<QString> add_user(const QString& username, QString* error = nullptr);
    // Why `username` is not allowed, as add_user refuses it.
    static DbResult<QString> add_user_refusal(const QString& username, QString* error = nullptr);
    DbResult<User> user_by_name(const QString& username) const;
    // The account whose live page is `username` with `key`; not found for a wrong key.
    DbResult<User> user_by_page(const QString& username, const QString& key) const;
    // Gives the account a new page key, which retires the old one; the new key.
    DbResult<QString> new_page_key(qint64 user_id);

    // A new session for the account of `key`; not found for an unknown key.
    DbResult<std::pair<QString, User>> login_with_key(const QString& key, const QDateTime& now);
    // The account of a live session token.
    DbResult<User> session_user(const QString& token, const QDateTime& now) const;

    DbResult<bool> add_bug_report(qint64 user_id, const QString& title, const QString& description, const QDateTime& now);
    // The user's stored text; only its version (`unchanged`) when that is `known_version`.
    DbResult<StoredText> live_text(qint64 user_id, qint64 known_version = 0) const;
    // Stores the texts and gives each its new version. With PostgreSQL, each is announced
    // on LIVE_CHANNEL as "<user id>:<version>:<announcer>" once committed. All or none.
    DbStatus store_live_texts(std::vector<std::pair<qint64, LiveText>>& texts, const std::string& announcer = {});
    // Asks every instance to close the pages open on the user's texts (PostgreSQL only).
    DbStatus announce_closed_pages(qint64 user_id, const std::string& announcer);
    // Tells the other instances that a reader fetched the text `id` of `user_id` at `at`.
    DbStatus announce_read(qint64 user_id, const std::string& id, const std::string& at, const std::string& announcer);

    static constexpr const char* LIVE_CHANNEL = "vantor_zozir_live";

    // Accepted user names: 1 to 32 of a-z, 0-9, "-" and "_", starting with a letter or
    // digit, and none of the names the service's own pages use.
    static bool is_valid_username(const QString& username);
    static QString timestamp(const QDateTime& time);
    // Compares two secrets in a time that does not depend on where they differ.
    static bool same_secret(const QString& expected, const QString& given);

private:
    bool _migrate(QString* error);
    bool _migrate_postgres(QString* error);
    void _prefer_lz4();
    bool _open_private_file(const QString& path, QString* error);
    bool _give_page_keys(QString* error);
    static QByteArray _hash(const QString& secret);
    static QString _new_secret(int bytes_count = 32);

    SqlEngine::Result _run(const QString& sql, const QVariantList& params = {}) const;

    QString _address;
    bool _opened = false;
    QStringList _notices;
    std::unique_ptr<SqlEngine> _engine;
};
