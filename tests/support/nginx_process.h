#pragma once

#include "support/raw_connection.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>

// Debian's nginx with the repository's nginx files, as this user on a loopback port,
// plain HTTP, in a folder of its own: the shipped http-level file as the test changed
// it (its upstream pointed at the test's instances), and the shipped server snippet.
// The access log, in the shipped format, is `folder`/access.log.
class NginxProcess
{
public:
    ~NginxProcess()
    {
        process.terminate();
        process.waitForFinished(10000);
    }

    // Starts nginx; the reason otherwise.
    QString start(const QString& folder, const QByteArray& http_conf)
    {
        const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
        if (nginx.isEmpty())
            return QStringLiteral("nginx is missing: tools/install-deps installs it");
        QFile copy(folder + QStringLiteral("/vantor-zozir-http.conf"));
        if (!copy.open(QIODevice::WriteOnly) || copy.write(http_conf) != http_conf.size())
            return QStringLiteral("cannot write the http file");
        copy.close();
        const QByteArray dir = folder.toUtf8();
        QFile conf(folder + QStringLiteral("/nginx.conf"));
        if (!conf.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write nginx.conf");
        conf.write("daemon off;\nmaster_process off;\npid " + dir + "/nginx.pid;\nerror_log stderr crit;\n"
                   "events { worker_connections 256; }\n"
                   "http {\n"
                   "    client_body_temp_path " + dir + "/body;\n    proxy_temp_path " + dir + "/proxy;\n"
                   "    fastcgi_temp_path " + dir + "/fastcgi;\n    uwsgi_temp_path " + dir + "/uwsgi;\n"
                   "    scgi_temp_path " + dir + "/scgi;\n"
                   "    include " + dir + "/vantor-zozir-http.conf;\n"
                   "    server {\n        listen 127.0.0.1:" + QByteArray::number(port) + ";\n"
                   "        access_log " + dir + "/access.log vantor_zozir;\n"
                   "        include " NGINX_FILES "/vantor-zozir-proxy.conf;\n    }\n}\n");
        conf.close();
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(nginx, {QStringLiteral("-p"), folder, QStringLiteral("-c"), conf.fileName()});
        if (!process.waitForStarted())
            return QStringLiteral("nginx did not start");
        const QDeadlineTimer deadline(10000);
        while (!RawConnection(port).is_open()) {
            if (process.state() == QProcess::NotRunning || deadline.hasExpired())
                return QStringLiteral("nginx does not listen");
            process.waitForFinished(20);
        }
        return {};
    }

    // The shipped http-level file.
    static QByteArray shipped_http_conf()
    {
        QFile file(QStringLiteral(NGINX_FILES "/vantor-zozir-http.conf"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A free loopback port, which nginx cannot be asked to pick itself.
    const quint16 port = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }();
    QProcess process;
};
