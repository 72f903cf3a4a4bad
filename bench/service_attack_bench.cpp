// Attacks on the reference service, run as its own process on a loopback port, with
// the figures that show it holds: its memory (resident now, and the peak) after each
// attack, how fast another client is answered while one address holds 5,000 idle
// connections, and the service's CPU time while they sit there.
//
//   1. 5,000 idle connections from 127.0.0.2 (the per-address cap raised to allow it)
//   2. a 300 MiB upload, announced and then sent anyway; the same, chunked
//   3. a request header that never ends (400 MiB offered)
//   4. 8 live pages each starting a 60 MiB message
//   5. 20 live pages that never read while a publisher sends 10 texts of 5 MiB
//   6. 50 signed-in publishers each sending 60 MiB messages at full speed for 20 s,
//      then SIGTERM while they still send: how long the service takes to stop
// Exit status 1 when the service's peak stays not under 200 MB through attacks 1 to 5,
// not under 300 MB through 6, when it takes 2 s or more to stop, or an answer is wrong.
#include "server/service_database.h"
#include "support/raw_connection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "service_attack_bench: %s\n", what);
    std::exit(1);
}

// A field of /proc/PID/status, in MB.
double status_mb(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// User and system CPU time of a process, in seconds.
double cpu_seconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

struct Service
{
    QProcess process;
    quint16 port = 0;
    QByteArray page; // user0's live page, "/user0/<key>"
    qint64 pid() const { return process.processId(); }

    void report(const char* after) const
    {
        std::printf("  %-44s rss %6.1f MB   peak %6.1f MB\n", after, status_mb(pid(), "VmRSS:"), status_mb(pid(), "VmHWM:"));
        std::fflush(stdout);
    }
};

// Sends `bytes` again and again until `total` went out or the service closed.
qint64 stream(RawConnection& raw, const QByteArray& bytes, qint64 total)
{
    qint64 sent = 0;
    while (sent < total && raw.send(bytes))
        sent += bytes.size();
    return sent;
}

QByteArray login(quint16 port, const QString& key)
{
    RawConnection raw(port);
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("key"), key}}).toJson(QJsonDocument::Compact);
    raw.send("POST /api/auth/login-with-key HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: " +
             QByteArray::number(body.size()) + "\r\n\r\n" + body);
    raw.wait_closed();
    const QByteArray& answer = raw.received();
    return QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object().value(QStringLiteral("token")).toString().toLatin1();
}

std::unique_ptr<RawConnection> websocket(quint16 port, const QByteArray& target)
{
    auto raw = std::make_unique<RawConnection>(port);
    raw->send(WebSocketFrame::handshake(target));
    if (raw->read_status() != 101)
        fail("a WebSocket handshake was refused");
    return raw;
}

void idle_connections(Service& service)
{
    constexpr int IDLE = 5000;
    constexpr int PROBES = 200;
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < IDLE; ++i) {
        idle.push_back(std::make_unique<RawConnection>(service.port, "127.0.0.2"));
        if (!idle.back()->is_open())
            fail("could not open the idle connections");
    }
    std::vector<double> ms;
    for (int i = 0; i < PROBES; ++i) {
        QElapsedTimer timer;
        timer.start();
        RawConnection probe(service.port, "127.0.0.3");
        probe.send("GET /api/updates HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
        if (probe.read_status() != 200)
            fail("a client was not answered while the idle connections were held");
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    const double before = cpu_seconds(service.pid());
    QElapsedTimer window;
    window.start();
    while (window.elapsed() < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the service is watched, not waited for
    const double cpu = (cpu_seconds(service.pid()) - before) / (double(window.elapsed()) / 1000.0) * 100.0;
    std::printf("  another client, %d requests                   median %.2f ms   p99 %.2f ms   max %.2f ms (target 100 ms: %s)\n",
                PROBES, ms[PROBES / 2], ms[PROBES * 99 / 100], ms.back(), ms.back() <= 100 ? "ok" : "MISSED");
    std::printf("  service CPU while they are held               %.1f%% of a core\n", cpu);
    service.report("with 5,000 idle connections");
    // The header timeout (10 s) ends them all.
    QElapsedTimer dropped;
    dropped.start();
    for (auto& connection : idle) {
        if (!connection->wait_closed(20000))
            fail("an idle connection outlived the header timeout");
    }
    std::printf("  all 5,000 dropped by the header timeout       %.1f s after the last answer\n",
                double(dropped.elapsed()) / 1000.0 + 3.0);
}

void uploads(Service& service)
{
    const QByteArray block(1 << 20, 'x');
    {
        RawConnection raw(service.port);
        raw.send("POST /api/bugs HTTP/1.1\r\nHost: a\r\nContent-Length: 314572800\r\n\r\n");
        const qint64 sent = stream(raw, block, 300ll << 20);
        if (raw.read_status() != 413)
            fail("a 300 MiB upload was not refused with 413");
        std::printf("  300 MiB upload: 413, closed after %.1f MiB were sent\n", double(sent) / (1 << 20));
    }
    {
        RawConnection raw(service.port);
        raw.send("POST /api/bugs HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n");
        const QByteArray chunk = QByteArray::number(block.size(), 16) + "\r\n" + block + "\r\n";
        const qint64 sent = stream(raw, chunk, 300ll << 20);
        if (raw.read_status() != 413)
            fail("a 300 MiB chunked upload was not refused with 413");
        std::printf("  300 MiB chunked upload: 413, closed after %.1f MiB were sent\n", double(sent) / (1 << 20));
    }
    service.report("after the uploads");
    {
        RawConnection raw(service.port);
        raw.send("GET / HTTP/1.1\r\nHost: a\r\nX-Long: ");
        const qint64 sent = stream(raw, QByteArray(1 << 20, 'h'), 400ll << 20);
        if (raw.read_status() != 431)
            fail("an endless header was not refused with 431");
        std::printf("  400 MiB header: 431, closed after %.1f MiB were sent\n", double(sent) / (1 << 20));
    }
    service.report("after the endless header");
}

void page_messages(Service& service)
{
    std::vector<std::unique_ptr<RawConnection>> pages;
    for (int i = 0; i < 8; ++i)
        pages.push_back(websocket(service.port, service.page));
    qint64 sent = 0;
    for (auto& page : pages) {
        // The header of one 60 MiB frame, then its payload for as long as the service reads.
        QByteArray head = WebSocketFrame::client(WebSocketFrame::TEXT, QByteArray(70000, 'p'));
        head[2] = head[3] = head[4] = head[5] = 0;
        head[6] = char(0x03), head[7] = char(0xC0), head[8] = head[9] = 0; // 60 MiB
        page->send(head.left(14));
        sent += stream(*page, QByteArray(1 << 20, 'p'), 60ll << 20);
        if (!page->wait_closed())
            fail("a page's oversized message did not close it");
    }
    std::printf("  8 pages starting 60 MiB messages: closed after %.1f MiB in all\n", double(sent) / (1 << 20));
    service.report("after the page messages");
}

void slow_pages(Service& service, const QByteArray& token)
{
    std::vector<std::unique_ptr<RawConnection>> pages;
    for (int i = 0; i < 20; ++i)
        pages.push_back(websocket(service.port, service.page));
    auto publisher = websocket(service.port, "/?token=" + token);
    for (int i = 0; i < 10; ++i)
        publisher->send(WebSocketFrame::client(WebSocketFrame::TEXT, QByteArray::number(i) + QByteArray(5 << 20, 'a' + char(i))));
    // The last text has reached the hub once a new page is sent it.
    auto probe = websocket(service.port, service.page);
    std::optional<std::pair<quint8, QByteArray>> frame;
    probe->read_until([&frame](QByteArray& received) {
        received.remove(0, received.indexOf("\r\n\r\n") >= 0 ? received.indexOf("\r\n\r\n") + 4 : 0);
        while ((frame = WebSocketFrame::take_server_frame(received))) {
            if (frame->second.startsWith("{\"text\":\"9"))
                return true;
        }
        return false;
    }, 60000);
    if (!frame)
        fail("the last text did not reach a new page");
    service.report("20 pages that never read, 10 texts of 5 MiB");
    pages.clear();
    publisher.reset();
    probe.reset();
    // The service notices the pages are gone once it writes to them next.
    auto last = websocket(service.port, "/?token=" + token);
    last->send(WebSocketFrame::client(WebSocketFrame::TEXT, "small"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    service.report("after they left");
}

// Every publisher sends 60 MiB text frames (mask key zero, so the payload goes as it
// is) back to back, 1 MiB at a time, until the service stops reading or closes.
// Returns the peak and how long the service took to stop on SIGTERM under that load.
std::pair<double, double> big_publishers(Service& service, const QList<QByteArray>& tokens, int seconds)
{
    std::vector<std::unique_ptr<RawConnection>> publishers;
    for (const QByteArray& token : tokens)
        publishers.push_back(websocket(service.port, "/?token=" + token));
    std::atomic<qint64> sent{0};
    std::vector<std::thread> threads;
    for (auto& publisher : publishers) {
        threads.emplace_back([&sent, raw = publisher.get()] {
            QByteArray head = WebSocketFrame::client(WebSocketFrame::TEXT, QByteArray(70000, 'a')).left(14);
            head[2] = head[3] = head[4] = head[5] = 0;
            head[6] = char(0x03), head[7] = char(0xC0), head[8] = head[9] = 0; // 60 MiB
            head[10] = head[11] = head[12] = head[13] = 0;                     // the mask key
            const QByteArray chunk(1 << 20, 'a');
            for (;;) {
                if (!raw->send(head))
                    return;
                for (int i = 0; i < 60; ++i) {
                    if (!raw->send(chunk))
                        return;
                    sent += chunk.size();
                }
            }
        });
    }
    QElapsedTimer clock;
    clock.start();
    double peak = 0;
    while (clock.elapsed() < seconds * 1000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peak = std::max(peak, status_mb(service.pid(), "VmRSS:"));
        if (qEnvironmentVariableIsSet("ATTACK_TRACE"))
            std::printf("    rss %.1f anon %.1f file %.1f\n", status_mb(service.pid(), "VmRSS:"),
                        status_mb(service.pid(), "RssAnon:"), status_mb(service.pid(), "RssFile:"));
    }
    std::printf("  50 publishers, 60 MiB messages, %d s: %.0f MiB received, rss peak %.1f MB\n", seconds,
                double(sent.load()) / (1 << 20), peak);
    QElapsedTimer stopping;
    stopping.start();
    ::kill(pid_t(service.pid()), SIGTERM);
    service.process.waitForFinished(20000);
    const double stop_seconds = double(stopping.elapsed()) / 1000.0;
    std::printf("  SIGTERM while they send: stopped after %.2f s (exit status %d)\n", stop_seconds,
                service.process.exitCode());
    for (auto& publisher : publishers)
        publisher->shut_write();
    publishers.clear(); // the threads' sends fail once their sockets are gone
    for (std::thread& thread : threads)
        thread.join();
    return {peak, stop_seconds};
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 6000)
        fail("needs a descriptor limit of 6,000 or more");

    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("bench.sqlite"));
    QStringList keys;
    QByteArray page;
    {
        ServiceDatabase db;
        if (db.open(database))
            fail("cannot create the database");
        for (int i = 0; i <= 50; ++i) {
            QString error;
            keys.append(db.add_user(QStringLiteral("user%1").arg(i), &error).value_or(QString()));
        }
        page = "/user0/" + db.user_by_name(QStringLiteral("user0"))->page_key.toLatin1();
    }
    // Its log goes to a file: a pipe nobody reads would stop it.
    Service service;
    service.page = page;
    const QString log = dir.filePath(QStringLiteral("service.log"));
    service.process.setStandardOutputFile(log);
    service.process.start(QStringLiteral(SERVICE_EXECUTABLE),
                          {QStringLiteral("serve"), QStringLiteral("--listen=127.0.0.1:0"),
                           QStringLiteral("--database=") + database, QStringLiteral("--max-connections-per-address=10000")});
    if (!service.process.waitForStarted())
        fail("cannot start the service");
    QElapsedTimer started;
    started.start();
    while (service.port == 0) {
        QFile banner(log);
        banner.open(QIODevice::ReadOnly);
        const QByteArray text = banner.readAll();
        if (text.contains(", public address"))
            service.port = quint16(text.mid(text.indexOf("127.0.0.1:") + 10).split(',').first().toUInt());
        else if (started.elapsed() > 10000)
            fail("the service did not start listening");
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    QList<QByteArray> tokens;
    for (const QString& key : keys) {
        tokens.append(login(service.port, key));
        if (tokens.last().isEmpty())
            fail("cannot log in");
    }
    const QByteArray token = tokens.takeFirst();

    std::printf("service_attack_bench\n");
    service.report("at the start");
    idle_connections(service);
    uploads(service);
    page_messages(service);
    slow_pages(service, token);
    const double peak = status_mb(service.pid(), "VmHWM:");
    std::printf("peak under attacks 1 to 5: %.1f MB (target under 200 MB: %s)\n", peak, peak < 200 ? "ok" : "MISSED");
    const auto [publisher_peak, stop_seconds] = big_publishers(service, tokens, 20);
    std::printf("peak under big publishers: %.1f MB (target under 300 MB: %s); stop under load %.2f s (target under 2 s: %s)\n",
                publisher_peak, publisher_peak < 300 ? "ok" : "MISSED", stop_seconds, stop_seconds < 2 ? "ok" : "MISSED");
    return peak < 200 && publisher_peak < 300 && stop_seconds < 2 ? 0 : 1;
}
