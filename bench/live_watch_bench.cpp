// Live sharing that follows the disk, measured end to end against the reference
// service on loopback, in a project of 100,000 files with 15 MB shared:
//   1. how long a save takes to reach the service (the page's socket, which is
//      updated together with /raw, read whole): median, 90th percentile and worst
//      of ROUNDS saves;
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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Stands in for error returns: a step that fails or times out ends the process with status 1, so
// the code after a call can rely on its having worked.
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
    // WaitForMoreEvents sleeps until an event comes, and the reader thread's changes to its
    // atomics post none to this loop. The tick wakes it, so such a condition is seen within about
    // 10 ms.
    tick.start(10);
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            fail("timed out");
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// Waits in an event loop instead of sleeping, so that timers, sockets and signals of the objects
// on this thread keep working meanwhile.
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

// User plus system time of all threads of this process. Child processes are not in RUSAGE_SELF.
double cpu_seconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The kernel gives VmRSS in units of 1024 bytes, so "VmRSS: 20480 kB" becomes 20.0. Gives 0 when
// the file or the line cannot be read.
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

// Picks the nearest rank, without interpolating. With 40 values, 0.5 takes index 20, 0.9 takes
// int(35.6) = 35 and 1.0 takes 39, the largest. The list must not be empty; it is taken by value
// because it gets sorted.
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

// A live page's WebSocket read with plain sockets on its own thread: notes when each
// message whole has arrived and the highest "// save N" it holds.
class PageReader
{
public:
    // Connects and sends the upgrade request with blocking calls, so once the constructor returns
    // the request is on its way and what the service sends is read by the thread.
    PageReader(quint16 port, const QByteArray& path)
    {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            fail("cannot reach the page");
        const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                   "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                   "Sec-WebSocket-Version: 13\r\n\r\n";
        if (::write(_fd, request.constData(), size_t(request.size())) != request.size())
            fail("cannot ask for the page");
        // Started last, since _read() uses the connected socket and the other members at once.
        _thread = std::thread([this] { _read(); });
    }
    ~PageReader()
    {
        ::shutdown(_fd, SHUT_RDWR);
        // The shutdown makes a blocked read() return, _fill() then gives false and _read() ends.
        // The descriptor is closed only after the join, so the thread cannot read from a number
        // that has been reused.
        _thread.join();
        ::close(_fd);
    }
    // Throws when no message had this round as its highest marker, so wait for last_round to reach
    // it first.
    std::chrono::steady_clock::time_point arrival(int round)
    {
        const std::lock_guard lock(_mutex);
        return _arrivals.at(round);
    }

    // Written by the reader thread and polled from the main thread without the mutex, hence
    // atomic. The -1 of last_round means that no marker has come yet.
    std::atomic<qint64> largest{0};
    std::atomic<int> last_round{-1};

private:
    // Makes _buffer hold at least `wanted` bytes. It may hold more, as a read can bring the start
    // of the next frame; callers erase just what they have used. False means that the connection
    // has ended or failed.
    bool _fill(std::size_t wanted)
    {
        char chunk[1 << 16];
        while (_buffer.size() < wanted) {
            const ssize_t n = ::read(_fd, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            _buffer.append(chunk, n);
        }
        return true;
    }
    void _read()
    {
        std::size_t at = 0;
        for (;;) { // the handshake's answer
            // Asking for one byte more than already searched forces a new read on each pass.
            if (!_fill(at + 1))
                return;
            const auto end = _buffer.find("\r\n\r\n");
            if (end != std::string::npos) {
                // Frames can arrive in the same read as the handshake's end, so whatever follows
                // the blank line is kept.
                _buffer.erase(0, end + 4);
                break;
            }
            at = _buffer.size();
        }
        std::string message;
        for (;;) {
            if (!_fill(2))
                return;
            const bool final_frame = (_buffer[0] & 0x80) != 0;
            // The low seven bits are the length itself up to 125; 126 means that two length bytes
            // follow and 127 that eight do, highest byte first. Bytes 0x01 0x2C thus give 300. A
            // text of 15 MB in one frame needs the eight-byte form. Frames from a server carry no
            // mask, so the payload starts right after the length.
            std::uint64_t length = std::uint8_t(_buffer[1]) & 0x7f;
            std::size_t header = 2;
            if (length >= 126) {
                const std::size_t bytes = length == 126 ? 2 : 8;
                if (!_fill(2 + bytes))
                    return;
                length = 0;
                for (std::size_t i = 0; i < bytes; ++i)
                    length = (length << 8) | std::uint8_t(_buffer[2 + i]);
                header += bytes;
            }
            if (!_fill(header + length))
                return;
            message.append(_buffer, header, length);
            _buffer.erase(0, header + length);
            // A message may be split over several frames; the payloads gather in `message` until
            // the one with the final bit.
            if (!final_frame)
                continue;
            // Taken before the search below, so that scanning some 15 MB does not count towards
            // the latency.
            const auto now = std::chrono::steady_clock::now();
            largest = std::max<qint64>(largest.load(), qint64(message.size()));
            // Earlier saves' markers stay in their files: the newest is the highest.
            int round = -1;
            // The 8 is the length of "// save ", and atoi stops at the newline after the number.
            // With markers 3 and 7 in the text the result is 7; the first text, which has none,
            // leaves -1.
            for (auto marker = message.find("// save "); marker != std::string::npos;
                 marker = message.find("// save ", marker + 8))
                round = std::max(round, std::atoi(message.c_str() + marker + 8));
            if (round >= 0) {
                const std::lock_guard lock(_mutex);
                _arrivals[round] = now;
                // Raised after the arrival is stored, so a thread that sees the new round also
                // finds its time in arrival().
                last_round = std::max(last_round.load(), round);
            }
            message.clear();
        }
    }

    int _fd = -1;
    std::string _buffer;
    std::mutex _mutex;
    std::map<int, std::chrono::steady_clock::time_point> _arrivals;
    std::thread _thread;
};

void measure_saves(const QString& root, int rounds)
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("bench.sqlite"));
    QString key;
    QString page_path; // "/bench/<key>"
    {
        // The account is made in a scope of its own, so this database object is gone before the
        // service opens the same file.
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
    // The service is told to listen on port 0, which lets the system choose a free one, so the
    // port has to be read from its output. That can come in pieces and is therefore collected.
    wait_until([&] { return (banner += service.readAllStandardOutput()).contains("listening on"); }, 10000);
    const int port = banner.mid(banner.indexOf("127.0.0.1:") + 10).split(',').first().toInt();
    // Later output is read and dropped, so that it does not pile up in the QProcess buffer.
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
    // Only lines with exactly this ending fill sent_after, so the text here must match the wording
    // of the console message.
    sharing.console = [&](const QString& line) {
        if (line.endsWith(QLatin1String("Updated code sent."))) {
            const QMutexLocker lock(&sent_mutex);
            sent_after.push_back(double(save_clock.nsecsElapsed()) / 1e6);
        }
    };

    // The service updates /raw and the page in one step; the page's socket is read on a
    // thread of its own, without decoding, so that the bench's own work stays out of
    // the figure.
    PageReader page(quint16(port), page_path.toLatin1());

    sharing.start(api.session_token, api.WEBSOCKET_URL);
    sharing.refresh();
    // The 300 shared files hold at least 300 * 51,200 = 15,360,000 bytes, so a message above this
    // limit shows that the first full text has arrived and the saves can begin.
    wait_until([&] { return page.largest.load() > 15'000'000; }, 20000);

    const QByteArray big = source_text(50 * 1024);
    // Drops the first upload, which no save caused.
    sent_after.clear();
    // The fixed seed makes each run save the same sequence of files.
    QRandomGenerator random(15);
    std::vector<double> latencies;
    std::vector<double> handed_after;
    QObject::connect(&sharing, &LiveSharing::handed_over, [&] { handed_after.push_back(double(save_clock.nsecsElapsed()) / 1e6); });
    for (int round = 0; round < rounds; ++round) {
        const QString file = root + QStringLiteral("/src/part%1/f%2.cpp").arg(random.bounded(3)).arg(random.bounded(100));
        const QByteArray marker = "// save " + QByteArray::number(round);
        // Both clocks start before the write, so each figure includes writing the file.
        const auto saved = std::chrono::steady_clock::now();
        save_clock.start();
        write_file(file, big + marker + '\n');
        wait_until([&] { return page.last_round.load() >= round; }, 10000);
        latencies.push_back(std::chrono::duration<double, std::milli>(page.arrival(round) - saved).count());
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
    // Checks over plain HTTP that the service ends with the newest text. No higher round exists,
    // so the marker searched for cannot match as the beginning of a longer number.
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(base + page_path + QStringLiteral("/raw"))));
    wait_until([&] { return reply->isFinished(); }, 10000);
    const QByteArray raw = reply->readAll();
    std::printf("/raw holds the last save: %s (%lld bytes)\n",
                raw.contains("// save " + QByteArray::number(rounds - 1)) ? "yes" : "NO", qlonglong(raw.size()));
    delete reply;

    // Sharing stops before the service does, so the client does not meet a lost connection and try
    // again.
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
    // Lets the start-up work and the first refused connection pass before the CPU time is read.
    run_for(1000);
    const double cpu_before = cpu_seconds();
    QElapsedTimer clock;
    clock.start();
    run_for(seconds * 1000);
    const double used = cpu_seconds() - cpu_before;
    // Divides by the time really elapsed, not the time asked for: 0.06 s of CPU in 60 s is 0.1%.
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
    // The watcher is built and set up inside the timed span, and stays alive until memory is read
    // again.
    SharedTreeWatcher watcher(root, visibility);
    watcher.rewatch();
    const double took = double(clock.nsecsElapsed()) / 1e6;
    // Kernel memory is not part of VmRSS, so it is estimated from the number of watches: 10,000 of
    // them at 1 KiB make about 9.8 MiB.
    const double after = rss_mib();
    // The kernel keeps about 1 KiB per watch on 64-bit systems (inotify(7) and its sources).
    std::printf("watching %d shared folders: set up in %.0f ms, this process +%.1f MiB, kernel about %.1f MiB\n",
                watcher.watch_count(), took, after - before, watcher.watch_count() / 1024.0);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Text that is no number counts as 0 and is raised to 1, so at least one save is measured and
    // percentile() gets a latency.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const int idle_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    QTemporaryDir dir;
    make_project(dir.path());
    ::sync();
    measure_saves(dir.path(), rounds);
    measure_idle(dir.path(), idle_seconds);
    // A separate root keeps the 100,000 project files out of the figures for watching folders.
    QTemporaryDir folders;
    measure_folders(folders.path());
    return 0;
}
