#pragma once

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

// A PostgreSQL server of the test's own, from Debian's postgresql package, in a
// temporary folder: it listens only on a Unix socket there, trusts every local user,
// and skips fsync. PostgreSQL refuses to run as root, so as root (CI) it runs as
// "nobody", who owns the folder.
class PostgresServer
{
public:
    PostgresServer() = default;
    ~PostgresServer() { stop(); }

    // Makes the cluster and starts the server; the reason otherwise.
    QString start()
    {
        if (!_dir.isValid())
            return QStringLiteral("no temporary folder");
        const QString bin = _binaries();
        if (bin.isEmpty())
            return QStringLiteral("PostgreSQL is missing (/usr/lib/postgresql/*/bin): tools/install-deps installs it");
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody || ::chown(QFile::encodeName(_dir.path()).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
                return QStringLiteral("cannot give the folder to nobody");
        }
        if (!QDir(_data()).exists()) {
            const QString error = _run(bin + QStringLiteral("/initdb"),
                                       {QStringLiteral("-D"), _data(), QStringLiteral("-U"), QStringLiteral("zozir"),
                                        QStringLiteral("--auth=trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                                        QStringLiteral("--locale=C.UTF-8"), QStringLiteral("-N")});
            if (!error.isEmpty())
                return error;
        }
        return resume();
    }

    // Starts the server again after stop().
    QString resume()
    {
        return _run(_binaries() + QStringLiteral("/pg_ctl"),
                    {QStringLiteral("-D"), _data(), QStringLiteral("-l"), _dir.filePath(QStringLiteral("log")),
                     QStringLiteral("-w"), QStringLiteral("-o"),
                     QStringLiteral("-k %1 -c listen_addresses= -p 5432 -c fsync=off -c max_connections=200").arg(_dir.path()),
                     QStringLiteral("start")});
    }

    // Stops the server at once, as a crash or a restart would, breaking every connection.
    void stop()
    {
        if (QFile::exists(_data() + QStringLiteral("/postmaster.pid")))
            _run(_binaries() + QStringLiteral("/pg_ctl"),
                 {QStringLiteral("-D"), _data(), QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"),
                  QStringLiteral("stop")});
    }

    // Stops (SIGSTOP) or lets go on (SIGCONT) the server and every process of it, as a
    // server that stops answering without closing a connection.
    void freeze(bool frozen)
    {
        QFile pid_file(_data() + QStringLiteral("/postmaster.pid"));
        if (!pid_file.open(QIODevice::ReadOnly))
            return;
        const pid_t postmaster = pid_t(pid_file.readLine().trimmed().toInt());
        QList<pid_t> processes{postmaster};
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // "pid (name) state ppid ...": the name may hold spaces, so read after its ')'.
            const QByteArray line = stat.readAll();
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && pid_t(fields[1].toInt()) == postmaster)
                processes.append(pid_t(entry.toInt()));
        }
        for (const pid_t process : processes)
            ::kill(process, frozen ? SIGSTOP : SIGCONT);
    }

    // The address of database `name`, with `password` (which the server does not check).
    QString uri(const QString& name, const QString& password = {}) const
    {
        return QStringLiteral("postgresql://zozir%1@/%2?host=%3")
            .arg(password.isEmpty() ? QString() : QLatin1Char(':') + password, name, _dir.path());
    }

    // A new empty database; its address.
    QString new_database()
    {
        const QString name = QStringLiteral("test%1").arg(++_databases);
        QProcess psql;
        psql.start(QStringLiteral("psql"), {QStringLiteral("-q"), uri(QStringLiteral("postgres")), QStringLiteral("-c"),
                                            QStringLiteral("CREATE DATABASE %1").arg(name)});
        psql.waitForFinished(30000);
        return psql.exitCode() == 0 ? uri(name) : QString();
    }

    // Runs `sql` on database `uri`; its output.
    static QByteArray query(const QString& uri, const QString& sql)
    {
        QProcess psql;
        psql.start(QStringLiteral("psql"), {QStringLiteral("-qAt"), uri, QStringLiteral("-c"), sql});
        psql.waitForFinished(30000);
        return psql.readAllStandardOutput().trimmed();
    }

private:
    static QString _binaries()
    {
        QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
        for (auto version = versions.crbegin(); version != versions.crend(); ++version) {
            const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*version);
            if (QFile::exists(bin + QStringLiteral("/pg_ctl")))
                return bin;
        }
        return {};
    }

    QString _data() const { return _dir.filePath(QStringLiteral("data")); }

    // Runs a PostgreSQL program, as nobody when this is root; its output when it fails.
    static QString _run(const QString& program, QStringList arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (::geteuid() == 0) {
            arguments.prepend(program);
            arguments = QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--")} + arguments;
            process.start(QStringLiteral("runuser"), arguments);
        } else {
            process.start(program, arguments);
        }
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return program + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll());
        return {};
    }

    QTemporaryDir _dir;
    int _databases = 0;
};
