// Live sharing that follows the disk, measured end to end against the reference
// service on loopback, in a project of 100,000 files with 15 MB shared:
//   1. how long a save takes to reach the service (the page's socket, which is
//      updated together with /raw): median, 90th percentile and worst of ROUNDS saves;
//   2. the CPU the program uses while nothing changes, over IDLE_SECONDS;
//   3. what watching 10,000 shared folders costs: this process's memory and the
//      kernel's, and the time to set the watches up.
//   live_watch_bench [ROUNDS] [IDLE_SECONDS]
#include "server/service_database.h"
#include "service/api_manager.h"
#include "service/service_address.h"
#include "sharing/live_sharing.h"
#include "sharing/path_visibility.h"
#include "sharing/shared_tree_watcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "live_watch_bench: %s\n", what);
    std::exit(1);
}

// Runs the event loop until `done`; it is checked after every event and every 10 ms.
template <class Done>
void wait_until(Done done, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.start(10);
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            fail("timed out");
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void run_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        fail("cannot write a file");
}

QByteArray source_text(qsizetype bytes)
{
    QByteArray text;
    for (int line = 1; text.size() < bytes; ++line)
        text += "    value_" + QByteArray::number(line) + " = compute(value_" + QByteArray::number(line - 1) + ", 42);\n";
    return text;
}

double cpu_seconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double rss_mib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// 99,700 small unshared files in 997 folders, and 300 shared files of 50 KB in src/.
void make_project(const QString& root)
{
    const QByteArray small = source_text(200);
    for (int folder = 0; folder < 997; ++folder) {
        const QString path = root + QStringLiteral("/vendor/pkg%1").arg(folder);
        QDir().mkpath(path);
        for (int file = 0; file < 100; ++file)
            write_file(path + QStringLiteral("/f%1.c").arg(file), small);
    }
    const QByteArray big = source_text(50 * 1024);
    for (int folder = 0; folder < 3; ++folder) {
        const QString path = root + QStringLiteral("/src/part%1").arg(folder);
        QDir().mkpath(path);
        for (int file = 0; file < 100; ++file)
            write_file(path + QStringLiteral("/f%1.cpp").arg(file), big);
    }
}

void measure_saves(const QString& root, int rounds)
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("bench.sqlite"));
    QString key;
    QString page_path; // "/bench/<key>"
    {
        ServiceDatabase db;
        if (db.open(database))
            fail("cannot create the database");
        QString error;
        key = db.add_user(QStringLiteral("bench"), &error).value_or(QString());
        page_path = QStringLiteral("/bench/") + db.user_by_name(QStringLiteral("bench"))->page_key;
    }
    QProcess service;
    service.start(QStringLiteral(SERVICE_EXECUTABLE), {QStringLiteral("serve"), QStringLiteral("--listen=127.0.0.1:0"),
                                                       QStringLiteral("--database=") + database});
    QByteArray banner;
    wait_until([&] { return (banner += service.readAllStandardOutput()).contains("listening on"); }, 10000);
    const int port = banner.mid(banner.indexOf("127.0.0.1:") + 10).split(',').first().toInt();
    QObject::connect(&service, &QProcess::readyReadStandardOutput, &service, [&] { service.readAllStandardOutput(); });
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    APIManager api(*ServiceAddress::from_base_url(base));
    if (!api.login_with_key(key).first)
        fail("cannot log in");
    PathVisibility visibility;
    visibility.toggle(QStringLiteral("src"));
    LiveSharing sharing(root, visibility);
    // When each text has gone to the socket, after the save that caused it.
    QElapsedTimer save_clock;
    save_clock.start();
    std::vector<double> sent_after;
    QMutex sent_mutex;
    sharing.console = [&](const QString& line) {
        if (line.endsWith(QLatin1String("Updated code sent."))) {
            const QMutexLocker lock(&sent_mutex);
            sent_after.push_back(double(save_clock.nsecsElapsed()) / 1e6);
        }
    };

    QWebSocket page;
    QByteArray last_message;
    QObject::connect(&page, &QWebSocket::textMessageReceived, [&](const QString& message) { last_message = message.toUtf8(); });
    page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port) + page_path));
    wait_until([&] { return page.state() == QAbstractSocket::ConnectedState; }, 10000);

    sharing.start(api.session_token, api.WEBSOCKET_URL);
    sharing.refresh();
    wait_until([&] { return last_message.size() > 15'000'000; }, 20000);

    const QByteArray big = source_text(50 * 1024);
    sent_after.clear();
    QRandomGenerator random(15);
    std::vector<double> latencies;
    std::vector<double> handed_after;
    QObject::connect(&sharing, &LiveSharing::handed_over, [&] { handed_after.push_back(double(save_clock.nsecsElapsed()) / 1e6); });
    for (int round = 0; round < rounds; ++round) {
        const QString file = root + QStringLiteral("/src/part%1/f%2.cpp").arg(random.bounded(3)).arg(random.bounded(100));
        const QByteArray marker = "// save " + QByteArray::number(round);
        QElapsedTimer clock;
        clock.start();
        save_clock.start();
        write_file(file, big + marker + '\n');
        wait_until([&] { return last_message.contains(marker); }, 10000);
        latencies.push_back(double(clock.nsecsElapsed()) / 1e6);
        // The next save comes after the tree has settled, as saves by hand do.
        run_for(300);
    }
    std::printf("save -> text handed to the client: median %.0f ms, p90 %.0f ms\n", percentile(handed_after, 0.5),
                percentile(handed_after, 0.9));
    std::printf("save -> written to the socket: median %.0f ms, p90 %.0f ms\n", percentile(sent_after, 0.5),
                percentile(sent_after, 0.9));
    std::printf("save -> service, %d saves of a 50 KB file, 15 MB shared: median %.0f ms, p90 %.0f ms, max %.0f ms\n",
                rounds, percentile(latencies, 0.5), percentile(latencies, 0.9), percentile(latencies, 1.0));

    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(base + page_path + QStringLiteral("/raw"))));
    wait_until([&] { return reply->isFinished(); }, 10000);
    const QByteArray raw = reply->readAll();
    std::printf("/raw holds the last save: %s (%lld bytes)\n",
                raw.contains("// save " + QByteArray::number(rounds - 1)) ? "yes" : "NO", qlonglong(raw.size()));
    delete reply;

    sharing.stop();
    service.terminate();
    service.waitForFinished(10000);
}

void measure_idle(const QString& root, int seconds)
{
    PathVisibility visibility;
    visibility.toggle(QStringLiteral("src"));
    LiveSharing sharing(root, visibility);
    sharing.console = [](const QString&) {};
    // A port that refuses: the client pauses between attempts, the watch is set.
    sharing.timing.retry_pause = std::chrono::hours(1);
    sharing.start(QStringLiteral("token"), QStringLiteral("ws://127.0.0.1:9/"));
    run_for(1000);
    const double cpu_before = cpu_seconds();
    QElapsedTimer clock;
    clock.start();
    run_for(seconds * 1000);
    const double used = cpu_seconds() - cpu_before;
    std::printf("idle with Live on, %d s: %.3f s of CPU, %.3f%% of a core\n", seconds, used,
                100.0 * used / (double(clock.elapsed()) / 1000.0));
}

void measure_folders(const QString& root)
{
    for (int a = 0; a < 100; ++a) {
        for (int b = 0; b < 100; ++b) {
            const QString folder = root + QStringLiteral("/many/d%1/e%2").arg(a).arg(b);
            QDir().mkpath(folder);
            write_file(folder + QStringLiteral("/x.txt"), "x\n");
        }
    }
    PathVisibility visibility;
    visibility.toggle(QStringLiteral("many"));
    const double before = rss_mib();
    QElapsedTimer clock;
    clock.start();
    SharedTreeWatcher watcher(root, visibility);
    watcher.rewatch();
    const double took = double(clock.nsecsElapsed()) / 1e6;
    const double after = rss_mib();
    // The kernel keeps about 1 KiB per watch on 64-bit systems (inotify(7) and its sources).
    std::printf("watching %d shared folders: set up in %.0f ms, this process +%.1f MiB, kernel about %.1f MiB\n",
                watcher.watch_count(), took, after - before, watcher.watch_count() / 1024.0);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const int idle_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    QTemporaryDir dir;
    make_project(dir.path());
    ::sync();
    measure_saves(dir.path(), rounds);
    measure_idle(dir.path(), idle_seconds);
    QTemporaryDir folders;
    measure_folders(folders.path());
    return 0;
}
