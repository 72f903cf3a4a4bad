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
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTcpServer>
#include <QUrl>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signal_pipe[2] = {-1, -1};

void on_signal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signal_pipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so that everything shuts down in order.
void quit_on_signals()
{
    if (::pipe2(signal_pipe, O_CLOEXEC) != 0)
        return;
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), &QCoreApplication::quit);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

ServiceCommand::ServiceCommand(std::ostream& out, std::ostream& err) : _out(out), _err(err) {}

QString ServiceCommand::default_database()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("service.sqlite"));
}

int ServiceCommand::_fail(const QString& message)
{
    _err << message.toStdString() << std::endl;
    return 2;
}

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
    const QCommandLineOption database({QStringLiteral("database")}, QStringLiteral("The SQLite database file."),
                                      QStringLiteral("PATH"), default_database());
    const QCommandLineOption listen({QStringLiteral("listen")}, QStringLiteral("Address and port to listen on."),
                                    QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.1:8765"));
    const QCommandLineOption public_url({QStringLiteral("public-url")},
                                        QStringLiteral("The address users reach (default: http://HOST:PORT)."),
                                        QStringLiteral("URL"));
    const QCommandLineOption version({QStringLiteral("latest-version")},
                                     QStringLiteral("The version /api/updates offers."), QStringLiteral("V"),
                                     QString::fromLatin1(CURRENT_APP_VERSION));
    const QCommandLineOption notes({QStringLiteral("release-notes")}, QStringLiteral("Markdown release notes to offer."),
                                   QStringLiteral("FILE"));
    const QCommandLineOption key_file({QStringLiteral("key-file")}, QStringLiteral("Where add-user writes the key."),
                                      QStringLiteral("PATH"));
    parser.addOptions({database, listen, public_url, version, notes, key_file});

    if (!parser.parse(arguments))
        return _fail(parser.errorText() + QStringLiteral("\n\n") + parser.helpText());
    if (parser.isSet(QStringLiteral("help"))) {
        _out << parser.helpText().toStdString();
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        _out << "vantor-zozir-service " << CURRENT_APP_VERSION << std::endl;
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    const QString command = positional.value(0, QStringLiteral("serve"));
    if (command == QLatin1String("add-user")) {
        if (positional.size() != 2 || !parser.isSet(key_file))
            return _fail(QStringLiteral("Usage: vantor-zozir-service add-user NAME --key-file PATH [--database PATH]"));
        return _add_user(parser.value(database), positional[1], parser.value(key_file));
    }
    if (command != QLatin1String("serve") || positional.size() > 1)
        return _fail(QStringLiteral("Unknown command '%1'.\n\n%2").arg(positional.join(QLatin1Char(' ')), parser.helpText()));
    return _serve(parser.value(database), parser.value(listen), parser.value(public_url), parser.value(version),
                  parser.value(notes));
}

int ServiceCommand::_add_user(const QString& database, const QString& name, const QString& key_file)
{
    if (!ServiceDatabase::is_valid_username(name)) {
        return _fail(QStringLiteral("The user name '%1' is not allowed: use 1 to 32 of a-z, 0-9, '-' and '_', "
                                    "starting with a letter or digit.").arg(name));
    }
    QDir().mkpath(QFileInfo(database).absolutePath());
    ServiceDatabase db;
    if (const auto error = db.open(database))
        return _fail(*error);
    // The key file is made first, owner-only, and never overwritten.
    const int fd = ::open(QFile::encodeName(key_file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return _fail(QStringLiteral("Cannot create the key file '%1': %2").arg(key_file, QString::fromLocal8Bit(std::strerror(errno))));
    QString error;
    const std::optional<QString> key = db.add_user(name, &error);
    if (!key) {
        ::close(fd);
        ::unlink(QFile::encodeName(key_file).constData());
        return _fail(error);
    }
    const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("key"), *key}}).toJson(QJsonDocument::Indented);
    const bool written = ::write(fd, json.constData(), static_cast<size_t>(json.size())) == json.size();
    ::close(fd);
    if (!written)
        return _fail(QStringLiteral("Cannot write the key file '%1'.").arg(key_file));
    _out << "Created the account '" << name.toStdString() << "'; its key file is " << key_file.toStdString() << std::endl;
    return 0;
}

int ServiceCommand::_serve(const QString& database, const QString& listen, const QString& public_url,
                           const QString& version, const QString& notes_file)
{
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    bool port_ok = false;
    const int port = colon > 0 ? listen.mid(colon + 1).toInt(&port_ok) : 0;
    const QHostAddress host(listen.left(colon).remove(QLatin1Char('[')).remove(QLatin1Char(']')));
    if (!port_ok || port < 0 || port > 65535 || host.isNull())
        return _fail(QStringLiteral("--listen wants HOST:PORT, such as 127.0.0.1:8765; got '%1'.").arg(listen));

    ServiceServer::Options options;
    options.latest_version = version;
    if (!notes_file.isEmpty()) {
        QFile file(notes_file);
        if (!file.open(QIODevice::ReadOnly))
            return _fail(QStringLiteral("Cannot read the release notes '%1'.").arg(notes_file));
        options.release_notes = QString::fromUtf8(file.readAll());
    }

    QDir().mkpath(QFileInfo(database).absolutePath());
    ServiceDatabase db;
    if (const auto error = db.open(database))
        return _fail(*error);

    auto* tcp = new QTcpServer;
    if (!tcp->listen(host, static_cast<quint16>(port))) {
        const QString message = tcp->errorString();
        delete tcp;
        return _fail(QStringLiteral("Cannot listen on %1: %2").arg(listen, message));
    }
    const QString host_text = host.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + host.toString() + QLatin1Char(']')
                                                                               : host.toString();
    options.public_url = public_url.isEmpty() ? QStringLiteral("http://%1:%2").arg(host_text).arg(tcp->serverPort()) : public_url;
    if (!QUrl(options.public_url).isValid() || QUrl(options.public_url).scheme().isEmpty()) {
        delete tcp;
        return _fail(QStringLiteral("--public-url wants an address such as https://zozir.example.com; got '%1'.").arg(public_url));
    }
    ServiceServer server(db, options);
    server.bind(tcp);
    quit_on_signals();
    _out << "Vantor Zozir service " << CURRENT_APP_VERSION << " listening on " << host_text.toStdString() << ':'
         << tcp->serverPort() << ", public address " << options.public_url.toStdString() << std::endl;
    QCoreApplication::exec();
    _out << "Stopped." << std::endl;
    return 0;
}
