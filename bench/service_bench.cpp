// Load on the reference service, run as its own process on a loopback port:
// 200 publishers each send 20 texts of 100 KB (one every PUBLISH_INTERVAL, starts
// spread over the first interval) while 20 live pages watch 20 of those users.
// Reports the time from a text's send to a page receiving it (median, 99th
// percentile, maximum) and checks that no text was lost: every page saw its user's
// texts in order, ending with the last, and after a clean stop the database holds each
// user's last text. A page may skip texts where instances share a database (it gets the
// newest once per burst); it never goes back.
//   service_bench [--pinned] [--scale N] [--instances N] [--database PATH|URI]
// --instances N runs N service processes on the database (a PostgreSQL URI for more
// than one): the publishers connect to the first, the pages to the last.
#include "server/service_database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <csignal>

#include <sched.h>
#include <unistd.h>

namespace {

// At scale 1; --scale N multiplies the publishers and the pages.
int PUBLISHERS = 200;
constexpr int TEXTS = 20;
int VIEWERS = 20;
constexpr int TEXT_BYTES = 100 * 1024;
constexpr int PUBLISH_INTERVAL_MS = 250;

QString make_text(int publisher, int sequence, qint64 sent_ns)
{
    QString text = QStringLiteral("pub=%1 seq=%2 sent=%3\n").arg(publisher).arg(sequence).arg(sent_ns);
    const QString line = QStringLiteral("    int value_%1 = compute(value_%1 + %2); // generated code line\n").arg(publisher).arg(sequence);
    while (text.size() + line.size() <= TEXT_BYTES)
        text += line;
    text += QString(TEXT_BYTES - text.size(), QLatin1Char(' '));
    return text;
}

// CPU seconds a process used so far (user and system), and its peak memory in MiB.
std::pair<double, double> usage_of(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!stat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
        return {0, 0};
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    const double cpu = (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
    double peak = 0;
    for (const QByteArray& entry : status.readAll().split('\n')) {
        if (entry.startsWith("VmHWM:"))
            peak = entry.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return {cpu, peak};
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "service_bench: %s\n", what);
    std::exit(1);
}

template <class Done>
void wait_until(Done done, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            fail("timed out");
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // --pinned: the service runs on core 0 and this client on core 1, so that neither
    // takes the other's time and the client never sets the figure (2 cores or more).
    const QStringList arguments = app.arguments();
    const bool pinned = arguments.contains(QStringLiteral("--pinned"));
    // A fraction (0.5) lightens the load: where the database server shares this
    // machine's cores with the client, it shows the service's own cost.
    const double scale = arguments.contains(QStringLiteral("--scale"))
                             ? std::max(0.05, arguments.value(arguments.indexOf(QStringLiteral("--scale")) + 1).toDouble())
                             : 1.0;
    PUBLISHERS = std::max(1, int(PUBLISHERS * scale));
    VIEWERS = std::max(1, int(VIEWERS * scale));
    if (pinned) {
        cpu_set_t client{};
        CPU_SET(1, &client);
        if (::sched_setaffinity(0, sizeof client, &client) != 0)
            fail("cannot pin the client to core 1");
    }
    const int instances = std::max(1, arguments.value(arguments.indexOf(QStringLiteral("--instances")) + 1).toInt());
    QTemporaryDir dir;
    const QString database = arguments.contains(QStringLiteral("--database"))
                                 ? arguments.value(arguments.indexOf(QStringLiteral("--database")) + 1)
                                 : dir.filePath(QStringLiteral("bench.sqlite"));
    // Names of this run's own, so that a database can serve several runs.
    const QString run_name = QString::number(QRandomGenerator::global()->bounded(1u << 24), 36);
    QStringList names;
    QStringList keys;
    QStringList pages; // "/<name>/<key>"
    {
        ServiceDatabase db;
        if (const auto error = db.open(database))
            fail(qPrintable(*error));
        db.set_synchronous(false);
        for (int i = 0; i < PUBLISHERS; ++i) {
            QString error;
            const QString name = QStringLiteral("b%1-%2").arg(run_name).arg(i);
            names.append(name);
            keys.append(db.add_user(name, &error).value_or(QString()));
            pages.append(QLatin1Char('/') + name + QLatin1Char('/') + db.user_by_name(name)->page_key);
        }
    }

    std::vector<std::unique_ptr<QProcess>> services;
    std::vector<int> ports;
    for (int n = 0; n < instances; ++n) {
        auto service = std::make_unique<QProcess>();
        const QStringList serve = {QStringLiteral("serve"), QStringLiteral("--listen=127.0.0.1:0"),
                                   QStringLiteral("--database=") + database,
                                   QStringLiteral("--max-connections-per-address=100000")};
        if (pinned) // taskset, so that the service's threads start on core 0 alone
            service->start(QStringLiteral("taskset"), QStringList{QStringLiteral("-c"), QStringLiteral("0"),
                                                                  QStringLiteral(SERVICE_EXECUTABLE)} + serve);
        else
            service->start(QStringLiteral(SERVICE_EXECUTABLE), serve);
        QByteArray banner;
        wait_until([&] { return (banner += service->readAllStandardOutput()).contains("listening on"); }, 10000);
        ports.push_back(banner.mid(banner.indexOf("127.0.0.1:") + 10).split(',').first().toInt());
        // The service logs a line per request; drain it so its pipe never fills.
        QProcess* process = service.get();
        QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process] { process->readAllStandardOutput(); });
        services.push_back(std::move(service));
    }
    const QString http = QStringLiteral("http://127.0.0.1:%1").arg(ports.front());
    const QString ws = QStringLiteral("ws://127.0.0.1:%1").arg(ports.front());
    const QString page_ws = QStringLiteral("ws://127.0.0.1:%1").arg(ports.back());

    QNetworkAccessManager network;
    QStringList tokens(PUBLISHERS);
    int logged_in = 0;
    for (int i = 0; i < PUBLISHERS; ++i) {
        QNetworkRequest request(QUrl(http + QStringLiteral("/api/auth/login-with-key")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        QNetworkReply* reply = network.post(request, QJsonDocument(QJsonObject{{QStringLiteral("key"), keys[i]}}).toJson());
        QObject::connect(reply, &QNetworkReply::finished, reply, [&, i, reply] {
            tokens[i] = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("token")).toString();
            ++logged_in;
            reply->deleteLater();
        });
    }
    wait_until([&] { return logged_in == PUBLISHERS; }, 30000);

    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<QWebSocket>> publishers;
    std::vector<std::unique_ptr<QWebSocket>> viewers;
    int connected = 0;
    for (int i = 0; i < PUBLISHERS; ++i) {
        publishers.push_back(std::make_unique<QWebSocket>());
        QObject::connect(publishers.back().get(), &QWebSocket::connected, [&] { ++connected; });
        publishers.back()->open(QUrl(ws + QStringLiteral("/?token=") + tokens[i]));
    }
    std::vector<double> latencies_ms;
    std::vector<int> next_expected(VIEWERS, 0);
    int out_of_order = 0;
    int skipped = 0;
    for (int v = 0; v < VIEWERS; ++v) {
        const int watched = v * std::max(1, PUBLISHERS / VIEWERS);
        viewers.push_back(std::make_unique<QWebSocket>());
        QObject::connect(viewers.back().get(), &QWebSocket::connected, [&] { ++connected; });
        QObject::connect(viewers.back().get(), &QWebSocket::textMessageReceived, [&, v, watched](const QString& message) {
            const qint64 now = clock.nsecsElapsed();
            const QString text = QJsonDocument::fromJson(message.toUtf8()).object().value(QStringLiteral("text")).toString();
            const QStringList header = text.section(QLatin1Char('\n'), 0, 0).split(QLatin1Char(' '));
            if (header.value(0) != QStringLiteral("pub=%1").arg(watched))
                fail("a page received another user's text");
            const int sequence = header.value(1).mid(4).toInt();
            if (sequence < next_expected[v])
                ++out_of_order;
            skipped += std::max(0, sequence - next_expected[v]);
            next_expected[v] = sequence + 1;
            latencies_ms.push_back(double(now - header.value(2).mid(5).toLongLong()) / 1e6);
        });
        viewers.back()->open(QUrl(page_ws + pages[watched]));
    }
    wait_until([&] { return connected == PUBLISHERS + VIEWERS; }, 30000);

    int sent = 0;
    QElapsedTimer run;
    run.start();
    for (int i = 0; i < PUBLISHERS; ++i) {
        auto* timer = new QTimer(&app);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(PUBLISH_INTERVAL_MS);
        auto sequence = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, [&, i, timer, sequence] {
            publishers[i]->sendTextMessage(make_text(i, *sequence, clock.nsecsElapsed()));
            ++sent;
            if (++*sequence == TEXTS)
                timer->stop();
        });
        QTimer::singleShot(QRandomGenerator::global()->bounded(PUBLISH_INTERVAL_MS), timer, [timer] {
            timer->start();
            emit timer->timeout({});
        });
    }
    wait_until([&] {
        return sent == PUBLISHERS * TEXTS &&
               std::all_of(next_expected.begin(), next_expected.end(), [](int next) { return next == TEXTS; });
    }, 120000);
    const double seconds = double(run.elapsed()) / 1000.0;
    for (auto& publisher : publishers)
        publisher->flush();

    std::vector<std::pair<double, double>> usage;
    for (const auto& service : services) {
        usage.push_back(usage_of(service->processId()));
        ::kill(static_cast<pid_t>(service->processId()), SIGTERM);
    }
    for (const auto& service : services)
        service->waitForFinished(20000);
    int stored_last = 0;
    {
        ServiceDatabase db;
        if (db.open(database))
            fail("cannot reopen the database");
        for (const QString& name : names) {
            const auto user = db.user_by_name(name);
            const auto live = user ? db.live_text(user->id) : DbResult<StoredText>::fail(DbStatus::NotFound);
            stored_last += live && live->text.find(QStringLiteral(" seq=%1 ").arg(TEXTS - 1).toStdString()) != std::string::npos;
        }
    }

    std::sort(latencies_ms.begin(), latencies_ms.end());
    const auto percentile = [&](double p) { return latencies_ms[std::min(latencies_ms.size() - 1, size_t(p * latencies_ms.size()))]; };
    std::printf("load                  %gx: %d publishers, %d pages%s\n", scale, PUBLISHERS, VIEWERS,
                pinned ? ", service on core 0, client on core 1" : "");
    std::printf("service               %d instance%s on %s%s\n", instances, instances > 1 ? "s" : "",
                ServiceDatabase::is_postgres_address(database) ? "PostgreSQL" : "SQLite",
                instances > 1 ? ", pages on the last, publishers on the first" : "");
    std::printf("texts sent            %d x %d KB in %.1f s (%.0f texts/s, %.0f MB/s)\n", sent, TEXT_BYTES / 1024, seconds,
                sent / seconds, sent * double(TEXT_BYTES) / 1e6 / seconds);
    std::printf("page updates          %zu of %d (%d skipped for a newer one), %d out of order\n", latencies_ms.size(),
                VIEWERS * TEXTS, skipped, out_of_order);
    for (std::size_t n = 0; n < usage.size(); ++n)
        std::printf("instance %zu            %.2f CPU s, %.2f ms CPU per text, peak %.0f MiB\n", n + 1, usage[n].first,
                    usage[n].first * 1000.0 / sent, usage[n].second);
    std::printf("last texts stored     %d of %d users\n", stored_last, PUBLISHERS);
    std::printf("send -> page latency  median %.2f ms, p99 %.2f ms, max %.2f ms (target p99 <= 100 ms: %s)\n",
                percentile(0.5), percentile(0.99), latencies_ms.back(), percentile(0.99) <= 100 ? "ok" : "MISSED");
    return out_of_order == 0 && stored_last == PUBLISHERS ? 0 : 1;
}
