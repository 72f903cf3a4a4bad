// What a refresh while Live is on costs the GUI thread: building the combined code
// text and handing it to the live client, for 15 MB of shared files in a project of
// 100,000 files, most of them unshared.
//   live_refresh_bench [ROUNDS]
#include "sharing/combined_code_text.h"
#include "sharing/live_code_client.h"
#include "sharing/path_visibility.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <unistd.h>

namespace {

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

QByteArray source_text(qsizetype bytes)
{
    QByteArray text;
    for (int line = 1; text.size() < bytes; ++line)
        text += "    value_" + QByteArray::number(line) + " = compute(value_" + QByteArray::number(line - 1) + ", 42);\n";
    return text;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QTemporaryDir dir;
    const QString root = dir.path();

    // 99,700 small unshared files in 997 folders, and 300 shared files of 50 KB.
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
    PathVisibility visibility;
    visibility.toggle(QStringLiteral("src"));

    // A running client; the port refuses, so texts wait in its queue.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    LiveCodeClient client(QStringLiteral("token"), QStringLiteral("ws://127.0.0.1:%1").arg(port));
    client.console = [](const QString&) {};
    client.start();

    std::vector<double> times;
    qsizetype text_size = 0;
    ::sync(); // the files' write-back would otherwise run during the first rounds
    CombinedCodeText::build(root, visibility); // warm the page cache
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const QByteArray text = CombinedCodeText::build(root, visibility);
        client.send_code(text);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        text_size = text.size();
    }
    client.stop();
    std::sort(times.begin(), times.end());
    std::printf("project: 100,000 files, 300 shared (%.1f MB of text)\n", double(text_size) / 1e6);
    std::printf("refresh on the GUI thread: median %.1f ms, worst %.1f ms over %d rounds (target: at most 100 ms)\n",
                times[times.size() / 2], times.back(), rounds);
    return 0;
}
