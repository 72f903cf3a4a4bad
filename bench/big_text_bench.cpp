// What one huge live text costs the service and everyone else: a service process
// (SQLite, or PostgreSQL with --postgres), one user publishing a text of --mib MiB,
// another a small one. Measures, against the service's own figures (/proc):
//   1. 20 readers fetching the huge text (its /raw, then its page) while another user's
//      page is timed: that page's p50/p99/max, and the service's peak memory;
//   2. a part of the huge text against a /raw of the same size (medians);
//   3. the longest answer to /api/updates while readers fetch every part (a stall of
//      the network thread shows there);
//   4. the memory a stored text costs once its page forms are worked out;
//   5. the memory once no reader has come for a while (the text is no longer held).
//
// With --crafted, texts made to cost the service as much as possible instead: a header
// line longer than a page part, one-line texts of 5 to 40 MiB, 20 MiB of tiny files, and
// 28 connections that announce huge frames and send next to nothing. For each: bob's
// page timed meanwhile (p99 within 300 ms), how long until alice's page and its last
// part answer, and the service's memory.
//
//   big_text_bench [--service PATH] [--postgres] [--mib N] [--readers N] [--crafted]

#include "server/service_database.h"
#include "support/postgres_server.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "big_text_bench: %s\n", why.c_str());
    std::exit(1);
}

struct Answer
{
    int status = 0;
    std::size_t bytes = 0;
    double ms = 0;
};

// One request on a connection of its own, the body read and dropped as it comes.
Answer request(quint16 port, const std::string& target, http::verb verb = http::verb::get, const std::string& body = {})
{
    const auto started = Clock::now();
    net::io_context context;
    beast::tcp_stream stream(context);
    beast::error_code error;
    stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port), error);
    if (error)
        return {};
    http::request<http::string_body> asked{verb, target, 11};
    asked.set(http::field::host, "127.0.0.1");
    asked.set(http::field::connection, "close");
    if (!body.empty()) {
        asked.set(http::field::content_type, "application/json");
        asked.body() = body;
        asked.prepare_payload();
    }
    http::write(stream, asked, error);
    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    http::read_header(stream, buffer, parser, error);
    if (error)
        return {};
    Answer answer;
    answer.status = int(parser.get().result_int());
    char chunk[256 * 1024];
    while (!parser.is_done()) {
        parser.get().body().data = chunk;
        parser.get().body().size = sizeof chunk;
        http::read(stream, buffer, parser, error);
        if (error == http::error::need_buffer)
            error = {};
        if (error)
            break;
        answer.bytes += sizeof chunk - parser.get().body().size;
    }
    answer.ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    return answer;
}

std::string body_of(quint16 port, const std::string& target, const std::string& post)
{
    net::io_context context;
    beast::tcp_stream stream(context);
    stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> asked{http::verb::post, target, 11};
    asked.set(http::field::host, "127.0.0.1");
    asked.set(http::field::content_type, "application/json");
    asked.body() = post;
    asked.prepare_payload();
    http::write(stream, asked);
    beast::flat_buffer buffer;
    http::response<http::string_body> answer;
    http::read(stream, buffer, answer);
    return answer.body();
}

void publish(quint16 port, const std::string& token, const std::string& text)
{
    net::io_context context;
    beast::websocket::stream<beast::tcp_stream> socket(context);
    beast::get_lowest_layer(socket).connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    socket.handshake("127.0.0.1", "/?token=" + token);
    socket.text(true);
    socket.write(net::buffer(text));
    socket.close(beast::websocket::close_code::normal);
}

// A combined code text of about `bytes` bytes: files of 400 numbered lines of code.
std::string combined_text(std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + 4096);
    for (int file = 0; text.size() < bytes; ++file) {
        if (!text.empty())
            text += "\n\n\n";
        text += "--- FILE: src/module_" + std::to_string(file) + ".cpp ---";
        for (int line = 1; line <= 400 && text.size() < bytes; ++line)
            text += "\n" + std::to_string(line) + " | if (value_" + std::to_string(line) + " < limit && left > 0) { total += value; } // <&>";
    }
    return text;
}

qint64 status_kib(qint64 pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stoll(line.substr(std::strlen(field) + 1));
    }
    return 0;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

double median(std::vector<double> values)
{
    return percentile(std::move(values), 0.5);
}


// The crafted texts of --crafted: name and bytes.
std::vector<std::pair<std::string, std::string>> crafted_texts()
{
    std::vector<std::pair<std::string, std::string>> texts;
    std::string header = "--- FILE: ";
    header.resize(58'000, 'h');
    texts.emplace_back("header of 58 KB", header + " ---\n1 | x");
    for (const std::size_t mib : {5, 10, 20, 40}) {
        std::string line = "--- FILE: min.js ---\n1 | ";
        line.resize(mib << 20, 'x');
        texts.emplace_back("one line of " + std::to_string(mib) + " MiB", std::move(line));
    }
    std::string tiny;
    for (int file = 0; tiny.size() < (20u << 20); ++file)
        tiny += (tiny.empty() ? "" : "\n\n\n") + std::string("--- FILE: f") + std::to_string(file) + ".c ---\n1 | x";
    texts.emplace_back("20 MiB of tiny files", std::move(tiny));
    return texts;
}

// Times bob's page every 10 ms while `work` runs; its p50, p99 and max.
template <class Work>
std::vector<double> timing_bob(quint16 port, const std::string& bob, Work work)
{
    std::atomic<bool> done{false};
    std::vector<double> times;
    std::thread timer([&] {
        while (!done) {
            times.push_back(request(port, bob).ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    work();
    done = true;
    timer.join();
    return times;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString service = QStringLiteral(SERVICE_EXECUTABLE);
    bool postgres = false;
    std::size_t mib = 40;
    int readers = 20;
    bool crafted = false;
    const QStringList arguments = app.arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--service") && i + 1 < arguments.size())
            service = arguments[++i];
        else if (arguments[i] == QLatin1String("--postgres"))
            postgres = true;
        else if (arguments[i] == QLatin1String("--mib") && i + 1 < arguments.size())
            mib = arguments[++i].toULongLong();
        else if (arguments[i] == QLatin1String("--readers") && i + 1 < arguments.size())
            readers = arguments[++i].toInt();
        else if (arguments[i] == QLatin1String("--crafted"))
            crafted = true;
        else
            fail("usage: big_text_bench [--service PATH] [--postgres] [--mib N] [--readers N] [--crafted]");
    }

    QTemporaryDir dir;
    PostgresServer server;
    QString database = dir.filePath(QStringLiteral("service.sqlite"));
    if (postgres) {
        if (const QString error = server.start(); !error.isEmpty())
            fail(error.toStdString());
        database = server.new_database();
    }
    QString alice_key, bob_key, alice_page, bob_page;
    {
        ServiceDatabase db;
        if (const auto error = db.open(database))
            fail(error->toStdString());
        alice_key = db.add_user(QStringLiteral("alice")).value_or(QString());
        bob_key = db.add_user(QStringLiteral("bob")).value_or(QString());
        alice_page = QStringLiteral("/alice/") + db.user_by_name(QStringLiteral("alice"))->page_key;
        bob_page = QStringLiteral("/bob/") + db.user_by_name(QStringLiteral("bob"))->page_key;
    }
    // The access log goes to a file: a pipe that nobody reads while the readers run
    // would fill and hold up the service's writes to it.
    const QString log = dir.filePath(QStringLiteral("service.log"));
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(log);
    process.start(service, {QStringLiteral("serve"), QStringLiteral("--database"), database, QStringLiteral("--listen"),
                            QStringLiteral("127.0.0.1:0"), QStringLiteral("--max-connections-per-address"),
                            QStringLiteral("65536")});
    quint16 port = 0;
    static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:([0-9]+)"));
    for (int i = 0; i < 100 && port == 0 && process.state() != QProcess::NotRunning; ++i) {
        process.waitForFinished(100);
        QFile file(log);
        if (file.open(QIODevice::ReadOnly))
            if (const auto match = listening.match(QString::fromUtf8(file.readAll())); match.hasMatch())
                port = quint16(match.captured(1).toUInt());
    }
    if (port == 0)
        fail("the service did not start");
    const qint64 pid = process.processId();
    const auto token_of = [port](const QString& key) {
        const std::string body = body_of(port, "/api/auth/login-with-key", "{\"key\":\"" + key.toStdString() + "\"}");
        return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object().value(QStringLiteral("token")).toString().toStdString();
    };
    const std::string alice = alice_page.toStdString();
    const std::string bob = bob_page.toStdString();
    const qint64 idle_kib = status_kib(pid, "VmRSS:");

    const std::string small = combined_text(50'000);
    if (crafted) {
        const std::string alice_token = token_of(alice_key);
        const std::string bob_token = token_of(bob_key);
        publish(port, bob_token, small);
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        std::printf("service              %s on %s; idle %lld MiB\n", qPrintable(service), postgres ? "PostgreSQL" : "SQLite",
                    idle_kib / 1024);
        bool ok = true;
        for (const auto& [name, text] : crafted_texts()) {
            double until_page = 0, until_last = 0;
            const std::vector<double> times = timing_bob(port, bob, [&] {
                const auto started = Clock::now();
                publish(port, alice_token, text);
                while (request(port, alice + "/raw").bytes != text.size())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                Answer page;
                while ((page = request(port, alice)).status != 200)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                until_page = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
                // The last part: the page's "Next part" links lead there.
                int parts = 1;
                while (request(port, alice + "/" + std::to_string(parts * 2) + "/raw").status == 200)
                    parts *= 2;
                int low = parts, high = parts * 2;
                while (high - low > 1) {
                    const int middle = (low + high) / 2;
                    (request(port, alice + "/" + std::to_string(middle) + "/raw").status == 200 ? low : high) = middle;
                }
                until_last = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
                std::printf("%-22s %zu bytes, %d parts: page after %.0f ms, last part after %.0f ms\n", name.c_str(),
                            text.size(), low, until_page, until_last);
            });
            const double p99 = percentile(times, 0.99);
            ok = ok && p99 <= 300;
            std::printf("%-22s bob's page p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu samples)%s; rss %lld MiB, peak %lld MiB\n",
                        "", median(times), p99, percentile(times, 1.0), times.size(), p99 <= 300 ? "" : "  MISSED",
                        status_kib(pid, "VmRSS:") / 1024, status_kib(pid, "VmHWM:") / 1024);
        }
        // 28 connections that announce a frame of 60 MiB each, then send 16 bytes of it.
        net::io_context context;
        std::vector<std::unique_ptr<beast::websocket::stream<beast::tcp_stream>>> stalling;
        for (int i = 0; i < 28; ++i) {
            auto socket = std::make_unique<beast::websocket::stream<beast::tcp_stream>>(context);
            beast::get_lowest_layer(*socket).connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
            socket->handshake("127.0.0.1", "/?token=" + alice_token);
            std::string start("\x81\xff", 2);
            for (int shift = 56; shift >= 0; shift -= 8)
                start += char((60ull << 20) >> shift);
            start += std::string(4, '\0') + "sixteen bytes!!!";
            net::write(beast::get_lowest_layer(*socket).socket(), net::buffer(start));
            stalling.push_back(std::move(socket));
        }
        const std::string bobs = combined_text(100'000);
        const auto started = Clock::now();
        publish(port, bob_token, bobs);
        while (request(port, bob + "/raw").bytes != bobs.size() &&
               Clock::now() - started < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        ok = ok && took < 1000;
        std::printf("frame headers alone   28 connections announcing 60 MiB each: bob's text on his page after %.0f ms%s\n",
                    took, took < 1000 ? "" : "  MISSED");
        process.terminate();
        process.waitForFinished(30000);
        return ok ? 0 : 1;
    }
    const std::string huge = combined_text(mib << 20);
    publish(port, token_of(bob_key), small);
    // Idle once the service has done ordinary work: a small text stored and read (its
    // database connections hold their page caches from then on).
    while (request(port, bob + "/raw").bytes != small.size())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const qint64 warm_kib = status_kib(pid, "VmRSS:");
    publish(port, token_of(alice_key), huge);
    for (int i = 0; i < 600 && request(port, alice + "/raw").bytes != huge.size(); ++i) {
        app.processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (request(port, alice + "/raw").bytes != huge.size())
        fail("the huge text did not arrive whole");
    const qint64 stored_kib = status_kib(pid, "VmRSS:");

    std::printf("service              %s on %s\n", qPrintable(service), postgres ? "PostgreSQL" : "SQLite");
    std::printf("texts                %zu bytes (alice), %zu bytes (bob)\n", huge.size(), small.size());
    std::printf("memory               idle %lld MiB, with the texts %lld MiB (peak so far %lld MiB)\n", idle_kib / 1024,
                stored_kib / 1024, status_kib(pid, "VmHWM:") / 1024);

    // 1. Readers of the huge text while bob's page is timed.
    for (const char* form : {"/raw", ""}) {
        std::atomic<bool> done{false};
        std::atomic<std::size_t> fetched{0};
        std::vector<std::thread> threads;
        for (int r = 0; r < readers; ++r) {
            threads.emplace_back([&, r] {
                for (int round = 0; round < 3 && !done; ++round) {
                    const Answer answer = request(port, alice + form);
                    if (answer.status == 200)
                        fetched += answer.bytes;
                }
                (void)r;
            });
        }
        std::vector<double> others;
        std::thread timer([&] {
            while (!done) {
                others.push_back(request(port, bob).ms);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const auto begun = Clock::now();
        for (std::thread& thread : threads)
            thread.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
        done = true;
        timer.join();
        std::printf("%-20s %d readers x 3: %.1f MiB in %.2f s; bob's page p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu samples)\n",
                    (std::string("readers of ") + (*form ? form : "the page")).c_str(), readers,
                    double(fetched) / (1 << 20), seconds, median(others), percentile(others, 0.99),
                    percentile(others, 1.0), others.size());
    }
    const qint64 peak_kib = status_kib(pid, "VmHWM:");
    std::printf("peak memory          %lld MiB (%.2fx the text over the idle size)\n", peak_kib / 1024,
                double(peak_kib - idle_kib) * 1024 / double(huge.size()));

    // 2. A part against a /raw of the same size.
    const Answer part = request(port, alice + "/2/raw");
    if (part.status == 200) {
        std::vector<double> parts, raws, pages;
        for (int i = 0; i < 200; ++i) {
            parts.push_back(request(port, alice + "/2/raw").ms);
            raws.push_back(request(port, bob + "/raw").ms);
            pages.push_back(request(port, alice + "/2").ms);
        }
        std::printf("a part               /2/raw (%zu bytes) median %.3f ms; bob's /raw (%zu bytes) %.3f ms; page /2 %.3f ms\n",
                    part.bytes, median(parts), small.size(), median(raws), median(pages));

        // 3. The longest answer of /api/updates while readers go through every part.
        std::atomic<bool> done{false};
        std::vector<std::thread> threads;
        for (int r = 0; r < readers; ++r) {
            threads.emplace_back([&, r] {
                for (int n = 1 + r; !done && n < 2000; n += readers)
                    if (request(port, alice + "/" + std::to_string(n)).status != 200)
                        break;
            });
        }
        std::vector<double> updates;
        for (int i = 0; i < 400; ++i)
            updates.push_back(request(port, "/api/updates").ms);
        done = true;
        for (std::thread& thread : threads)
            thread.join();
        std::printf("stalls               /api/updates while readers fetch parts: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                    median(updates), percentile(updates, 0.99), percentile(updates, 1.0));
    }

    // 4. What the stored text costs once its forms are worked out and the readers went.
    const qint64 after_kib = status_kib(pid, "VmRSS:");
    std::printf("memory after reads   %lld MiB (%+.1f%% of the text over the memory with the texts)\n", after_kib / 1024,
                100.0 * double(after_kib - stored_kib) * 1024 / double(huge.size()));

    // 5. Once no reader has come for the warm time, the text leaves memory.
    std::this_thread::sleep_for(std::chrono::seconds(45)); // the service's own timers run meanwhile
    const qint64 cooled_kib = status_kib(pid, "VmRSS:");
    std::printf("memory when cooled   %lld MiB: %+.1f%% of the idle size at start, %+.1f%% of it after a small text "
                "(%lld MiB; target within 10%%: %s)\n",
                cooled_kib / 1024, 100.0 * double(cooled_kib - idle_kib) / double(idle_kib),
                100.0 * double(cooled_kib - warm_kib) / double(warm_kib), warm_kib / 1024,
                cooled_kib <= warm_kib * 11 / 10 ? "ok" : "MISSED");
    process.terminate();
    process.waitForFinished(10000);
    return 0;
}
