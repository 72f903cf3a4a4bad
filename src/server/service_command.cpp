/*
 * Turns the command line into one of two actions, creating an account or running the service until
 * a signal, and returns the process's exit code. run() declares and parses the options, answers
 * help and version, and hands on to _add_user() or to _serve(), whose numeric settings it has
 * checked first. Both open the database themselves, after the checks that need none. Failures go
 * through _fail(), which writes to the error stream and gives exit code 2.
 */
#include "server/service_command.h"

#include "build_settings.h"
#include "server/service_database.h"
#include "server/service_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <boost/asio/signal_set.hpp>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>

namespace {

// The service may hold many connections: raise the soft limit on open files to the
// hard one, and keep the connections a margin below it.
std::size_t connection_capacity()
{
    rlimit files{};
    // When the limit cannot be read, a fixed capacity stands in for it.
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return 1000;
    // The limit is read again after the raise, so that a refused raise leaves the capacity
    // computed from what is really in force.
    if (files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
        ::getrlimit(RLIMIT_NOFILE, &files);
    }
    // The cap of 1048576 also covers an unlimited setting, which would otherwise come out as an
    // enormous number.
    const rlim_t usable = std::min<rlim_t>(files.rlim_cur, 1 << 20);
    // A limit of 1024 gives 960 connections, leaving 64 descriptors for everything else. At 128 or
    // less a fixed margin would take too much, so half is used: 100 gives 50.
    return usable > 128 ? std::size_t(usable - 64) : std::size_t(usable / 2);
}

bool is_dotted_version(const QString& text)
{
    // Anchored, so the whole text must match: "1.0.7" and "2" pass, while "v1", "1." and an empty
    // text do not. Being static, the pattern is built once.
    static const QRegularExpression dotted(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+(\\.[0-9]+)*")));
    return dotted.match(text).hasMatch();
}

} // namespace

// Both streams are held by the caller and must outlive this object.
ServiceCommand::ServiceCommand(std::ostream& out, std::ostream& err) : _out(out), _err(err) {}

QString ServiceCommand::default_database()
{
    // Qt derives this folder from the application's name, so that name must be set before the
    // first call. The folder is not created here.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("service.sqlite"));
}

// Returns the exit code, so that a caller can report and leave in one statement.
int ServiceCommand::_fail(const QString& message)
{
    _err << message.toStdString() << std::endl;
    return 2;
}

// The order matters: help and version come before the command is looked at, and add-user leaves
// before the settings of serve are checked.
int ServiceCommand::run(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The Vantor Zozir reference service: accounts and key files, login, updates, issue reports and live pages.\n"
        "\nCommands:\n  serve                      run the service (the default)\n"
        "  add-user NAME --key-file PATH   create an account and write its key file"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("serve or add-user"));
    const QCommandLineOption database({QStringLiteral("database")}, QStringLiteral("The SQLite database file (default: service.sqlite in the user's data folder, "
                                                     "~/.local/share/vantor-zozir-service/), or a PostgreSQL database that "
                                                     "several instances share: postgresql://USER@HOST[:PORT]/DBNAME, with "
                                                     "libpq's parameters such as ?host=/run/postgresql (keep the password "
                                                     "in PGPASSWORD or ~/.pgpass rather than here)."),
                                      QStringLiteral("PATH|URI"), default_database());
    const QCommandLineOption listen({QStringLiteral("listen")}, QStringLiteral("Address and port to listen on (default: 127.0.0.1:8765)."),
                                    QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.1:8765"));
    // Without a default, an unset option reads as an empty text, which _serve() takes as the sign
    // to build the address from the listening one.
    const QCommandLineOption public_url({QStringLiteral("public-url")},
                                        QStringLiteral("The address users reach (default: http://HOST:PORT)."),
                                        QStringLiteral("URL"));
    const QCommandLineOption version({QStringLiteral("latest-version")},
                                     QStringLiteral("The version /api/updates offers (default: this service's own)."),
                                     QStringLiteral("V"),
                                     QString::fromLatin1(CURRENT_APP_VERSION));
    const QCommandLineOption notes({QStringLiteral("release-notes")}, QStringLiteral("Markdown release notes to offer."),
                                   QStringLiteral("FILE"));
    const QCommandLineOption key_file({QStringLiteral("key-file")}, QStringLiteral("Where add-user writes the key."),
                                      QStringLiteral("PATH"));
    // The default comes from a default-made Options, for the help text and the value alike, so
    // that the two cannot drift apart. Given as text, it goes through the same check as a user's
    // value.
    const QCommandLineOption per_address({QStringLiteral("max-connections-per-address")},
                                         QStringLiteral("Connections one client address may hold open (default: %1; "
                                                        "behind a proxy, its address is every client's: let the proxy "
                                                        "limit them).")
                                             .arg(ServiceServer::Options().max_connections_per_address),
                                         QStringLiteral("N"), QString::number(ServiceServer::Options().max_connections_per_address));
    const QCommandLineOption public_pages({QStringLiteral("public-pages")},
                                          QStringLiteral("Also serve each live page at PUBLIC_URL/NAME, where anyone who "
                                                         "knows the user name reads it (default: only at the private "
                                                         "link PUBLIC_URL/NAME/KEY)."));
    // The help text and the check further down use the same PageLayout bounds, so a change there
    // reaches both.
    const QCommandLineOption part_chars({QStringLiteral("page-part-chars")},
                                        QStringLiteral("Serve texts longer than N characters in parts of at most N, "
                                                       "for readers that keep only the start of a page (%1 to %2; "
                                                       "default: %3).")
                                            .arg(PageLayout::MIN_PART_CHARS)
                                            .arg(PageLayout::MAX_PART_CHARS)
                                            .arg(PageLayout::DEFAULT_PART_CHARS),
                                        QStringLiteral("N"), QString::number(PageLayout::DEFAULT_PART_CHARS));
    const QCommandLineOption stop_timeout({QStringLiteral("stop-timeout")},
                                          QStringLiteral("On SIGTERM or SIGINT, store the live texts still waiting for at "
                                                         "most this many seconds while the database takes them; without "
                                                         "one stored for 2 s the service gives up at once (default: %1).")
                                              .arg(DEFAULT_STOP_SECONDS),
                                          QStringLiteral("SECONDS"), QString::number(DEFAULT_STOP_SECONDS));
    parser.addOptions({database, listen, public_url, version, notes, key_file, per_address, public_pages, part_chars,
                       stop_timeout});

    // parse() rather than process(), which would print and end the process by itself: here errors
    // go to the given stream and the caller gets an exit code.
    if (!parser.parse(arguments))
        return _fail(parser.errorText() + QStringLiteral("\n\n") + parser.helpText());
    // parse() does not act on the built-in help and version options, so they are answered by hand.
    if (parser.isSet(QStringLiteral("help"))) {
        _out << parser.helpText().toStdString();
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        _out << "vantor-zozir-service " << CURRENT_APP_VERSION << std::endl;
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    // No positional argument at all means serve.
    const QString command = positional.value(0, QStringLiteral("serve"));
    if (command == QLatin1String("add-user")) {
        // The name is the second positional argument. The key file is an option to the parser but
        // required here.
        if (positional.size() != 2 || !parser.isSet(key_file))
            return _fail(QStringLiteral("Usage: vantor-zozir-service add-user NAME --key-file PATH [--database PATH|URI]"));
        return _add_user(parser.value(database), positional[1], parser.value(key_file));
    }
    // Extra words after serve are refused too, rather than silently ignored.
    if (command != QLatin1String("serve") || positional.size() > 1)
        return _fail(QStringLiteral("Unknown command '%1'.\n\n%2").arg(positional.join(QLatin1Char(' ')), parser.helpText()));
    bool per_address_ok = false;
    // Text that is no whole number clears the flag and reads as 0. The flag tells that case from a
    // real 0, although both are refused here.
    const qulonglong per_address_count = parser.value(per_address).toULongLong(&per_address_ok);
    if (!per_address_ok || per_address_count == 0)
        return _fail(QStringLiteral("--max-connections-per-address wants a positive number; got '%1'.").arg(parser.value(per_address)));
    bool part_chars_ok = false;
    const qulonglong part_chars_count = parser.value(part_chars).toULongLong(&part_chars_ok);
    // Both bounds are themselves allowed.
    if (!part_chars_ok || part_chars_count < PageLayout::MIN_PART_CHARS || part_chars_count > PageLayout::MAX_PART_CHARS)
        return _fail(QStringLiteral("--page-part-chars wants a number from %1 to %2; got '%3'.")
                         .arg(PageLayout::MIN_PART_CHARS)
                         .arg(PageLayout::MAX_PART_CHARS)
                         .arg(parser.value(part_chars)));
    bool stop_ok = false;
    // Read as a plain count and bounded to an hour before it becomes a duration, so the conversion
    // cannot overflow.
    const qulonglong stop_seconds = parser.value(stop_timeout).toULongLong(&stop_ok);
    if (!stop_ok || stop_seconds < 1 || stop_seconds > 3600)
        return _fail(QStringLiteral("--stop-timeout wants a number of seconds from 1 to 3600; got '%1'.").arg(parser.value(stop_timeout)));
    // Filled by position: the values must stay in the order of Serving's members. Neighbours of
    // like type, such as the listening and public addresses, would swap without an error.
    Serving serving{parser.value(listen), parser.value(public_url), parser.value(version), parser.value(notes),
                    std::size_t(per_address_count), parser.isSet(public_pages), std::size_t(part_chars_count),
                    std::chrono::seconds(stop_seconds)};
    return _serve(parser.value(database), serving);
}

int ServiceCommand::_add_user(const QString& database, const QString& name, const QString& key_file)
{
    // Checked before anything is opened, so a mistyped name touches neither the database nor the
    // disk.
    if (!ServiceDatabase::is_valid_username(name)) {
        return _fail(QStringLiteral("The user name '%1' is not allowed: use 1 to 32 of a-z, 0-9, '-' and '_', "
                                    "starting with a letter or digit.").arg(name));
    }
    ServiceDatabase db;
    if (const auto error = db.open(database))
        return _fail(*error);
    // The key file is made first, owner-only, and never overwritten.
    const int fd = ::open(QFile::encodeName(key_file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL makes an existing path fail here, before the account is added, so a key file that
    // cannot be created leaves no new account behind.
    if (fd < 0)
        return _fail(QStringLiteral("Cannot create the key file '%1': %2").arg(key_file, QString::fromLocal8Bit(std::strerror(errno))));
    QString error;
    const DbResult<QString> key = db.add_user(name, &error);
    // The file made above is still empty and goes away again; left in place, it would make the
    // next attempt with the same path fail on O_EXCL.
    if (!key) {
        ::close(fd);
        ::unlink(QFile::encodeName(key_file).constData());
        return _fail(error);
    }
    // The file holds one JSON object with the single member "key".
    const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("key"), *key}}).toJson(QJsonDocument::Indented);
    // A short count, as on a full disk, is a failure just like -1.
    const bool written = ::write(fd, json.constData(), static_cast<size_t>(json.size())) == json.size();
    ::close(fd);
    if (!written)
        return _fail(QStringLiteral("Cannot write the key file '%1'.").arg(key_file));
    // Names the file but not the key, which so stays out of terminals and logs.
    _out << "Created the account '" << name.toStdString() << "'; its key file is " << key_file.toStdString() << std::endl;
    return 0;
}

// Goes from what is cheap to refuse to what has effects: the settings are checked first, then the
// database is opened, then the port is taken. Only then does the loop run.
int ServiceCommand::_serve(const QString& database, const Serving& serving)
{
    const QString& listen = serving.listen;
    const QString& public_url = serving.public_url;
    const QString& version = serving.version;
    // The last colon separates the port, since an IPv6 address holds colons itself: "[::1]:8765"
    // gives the port 8765 and, without its brackets, the host "::1".
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    bool port_ok = false;
    // Without a colon, or with nothing before it, the flag stays false and the check below refuses
    // the text.
    const int port = colon > 0 ? listen.mid(colon + 1).toInt(&port_ok) : 0;
    const QHostAddress host(listen.left(colon).remove(QLatin1Char('[')).remove(QLatin1Char(']')));
    // Port 0 is accepted: the system then picks a free one, which server.port() tells after
    // listening. The host must be a numeric address, as QHostAddress looks up no names.
    if (!port_ok || port < 0 || port > 65535 || host.isNull())
        return _fail(QStringLiteral("--listen wants HOST:PORT, such as 127.0.0.1:8765; got '%1'.").arg(listen));

    if (!is_dotted_version(version))
        return _fail(QStringLiteral("--latest-version wants a dotted version, such as 1.0.7; got '%1'.").arg(version));
    ServiceServer::Options options;
    options.latest_version = version;
    // This call also raises the process's limit on open files, so it comes before the server takes
    // connections.
    options.max_connections = connection_capacity();
    options.max_connections_per_address = serving.per_address;
    options.public_pages = serving.public_pages;
    options.page_part_chars = serving.part_chars;
    // Read once at the start: later changes to the file show only after a restart.
    if (!serving.notes_file.isEmpty()) {
        QFile file(serving.notes_file);
        if (!file.open(QIODevice::ReadOnly))
            return _fail(QStringLiteral("Cannot read the release notes '%1'.").arg(serving.notes_file));
        options.release_notes = QString::fromUtf8(file.readAll());
    }

    // Declared before the server that works on it, and so destroyed after it.
    ServiceDatabase db;
    if (const auto error = db.open(database))
        return _fail(*error);
    for (const QString& notice : db.notices())
        _out << notice.toStdString() << std::endl;

    const QString host_text = host.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + host.toString() + QLatin1Char(']')
                                                                               : host.toString();
    // The scheme is asked for separately because QUrl takes a bare "example.com" as a valid
    // relative address.
    if (!public_url.isEmpty() && (!QUrl(public_url).isValid() || QUrl(public_url).scheme().isEmpty()))
        return _fail(QStringLiteral("--public-url wants an address such as https://zozir.example.com; got '%1'.").arg(public_url));
    options.public_url = public_url;
    ServiceServer server(db, options);
    if (const auto error = server.listen(host.toString(), quint16(port)))
        return _fail(QStringLiteral("Cannot listen on %1: %2").arg(listen, *error));
    // Possible only after listening: with port 0 the real number is not known before.
    if (public_url.isEmpty())
        server.set_public_url(QStringLiteral("http://%1:%2").arg(host_text).arg(server.port()));

    // SIGTERM and SIGINT end the loop, so that everything shuts down in order.
    boost::asio::signal_set stop_signals(server.context(), SIGINT, SIGTERM);
    // The handler runs inside run() below and makes it return. The set stays registered until this
    // method ends, so a second signal during the shutdown does not kill the process by its default
    // action.
    stop_signals.async_wait([&server](const boost::system::error_code&, int) { server.context().stop(); });
    _out << "Vantor Zozir service " << CURRENT_APP_VERSION << " listening on " << host_text.toStdString() << ':'
         << server.port() << ", public address " << server.public_url().toStdString() << std::endl;
    // Holds this thread until a signal handler stops the context; the shutdown starts only after
    // that.
    server.context().run();
    // Bounded, whatever the database does: a stop must not hang on it.
    const ServiceServer::Stopped stopped = server.shut_down(serving.stop_timeout);
    // Texts left unstored are reported but do not change the exit code, which stays 0.
    if (stopped.unstored > 0)
        _out << stopped.unstored << (stopped.unstored == 1 ? " live text" : " live texts")
             << " could not be stored before the stop." << std::endl;
    // The flush by std::endl matters: std::_Exit() below need not write out what streams still
    // hold.
    _out << "Stopped." << std::endl;
    // Skips the destructors too, which would otherwise take down the server and the database while
    // that thread still runs.
    if (stopped.stuck)
        std::_Exit(0); // a thread is still inside a database call: nothing left to tidy
    return 0;
}
