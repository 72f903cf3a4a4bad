#pragma once

#include "server/live_text.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class SqlEngine;

// The service's store, a SQLite file or a PostgreSQL database: accounts, their keys,
// sessions, live texts and issue reports. Several service instances may share one
// PostgreSQL database. Keys and session tokens are random 256-bit values kept only as SHA-256
// hashes. Page keys (128 bits) are kept as they are: the service hands the page's
// link back at every login. Every statement is prepared; nothing from outside is spliced into SQL.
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
    // never shows a password.
    std::optional<QString> open(const QString& address);
    const QString& address() const { return _address; }
    bool is_postgres() const;
    // Whether commits wait for the disk (they do by default; SQLite only).
    void set_synchronous(bool synchronous);
    // Whether the last statement failed because the database server could not be
    // reached: a look-up that found nothing then says nothing about what was looked for.
    bool unreachable() const;

    static bool is_postgres_address(const QString& address);
    // `address` as messages may show it: without its password.
    static QString shown_address(const QString& address);

    // Creates an account and returns its key; the error text otherwise.
    std::optional<QString> add_user(const QString& username, QString* error);
    std::optional<User> user_by_name(const QString& username) const;
    // The account whose live page is `username` with `key`; nothing for a wrong key.
    std::optional<User> user_by_page(const QString& username, const QString& key) const;
    // Gives the account a new page key, which retires the old one; the new key.
    std::optional<QString> new_page_key(qint64 user_id);

    // A new session for the account of `key`; nothing for an unknown key.
    std::optional<std::pair<QString, User>> login_with_key(const QString& key, const QDateTime& now);
    // The account of a live session token.
    std::optional<User> session_user(const QString& token, const QDateTime& now) const;

    bool add_bug_report(qint64 user_id, const QString& title, const QString& description, const QDateTime& now);
    std::optional<StoredText> live_text(qint64 user_id) const;
    // Stores the texts and gives each its new version. With PostgreSQL, each is announced
    // on LIVE_CHANNEL as "<user id>:<version>:<announcer>" once committed.
    bool store_live_texts(std::vector<std::pair<qint64, LiveText>>& texts, const std::string& announcer = {});
    // Asks every instance to close the pages open on the user's texts (PostgreSQL only).
    void announce_closed_pages(qint64 user_id, const std::string& announcer);
    // Tells the other instances that a reader fetched the text `id` of `user_id` at `at`.
    void announce_read(qint64 user_id, const std::string& id, const std::string& at, const std::string& announcer);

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
    bool _give_page_keys(QString* error);
    static QByteArray _hash(const QString& secret);
    static QString _new_secret(int bytes_count = 32);

    QString _address;
    std::unique_ptr<SqlEngine> _engine;
};
