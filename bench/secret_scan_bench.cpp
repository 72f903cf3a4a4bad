// The secret scan's cost and reach.
//   secret_scan_bench [FOLDER]
// 1. Builds the combined code text of FOLDER (default: a copy of /usr/include made in a
//    temporary folder) with and without the scan, median of 5 each, and lists the files
//    flagged there.
// 2. A refresh of 15 MB of source text with the scan, first (every file scanned) and
//    again after one file changed (only that one is), against the build alone.
// 3. Throughput on inputs made to be slow for scanners: long runs of token prefixes,
//    of "eyJ", of "=" and of one long word, 8 MB each. Linear time shows as MB/s that
//    stay near the plain text's.
#include "sharing/combined_code_text.h"
#include "sharing/path_visibility.h"
#include "sharing/secret_guard.h"
#include "sharing/secret_scanner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

template <class F>
double median_ms(int runs, F&& f)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        f();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

PathVisibility everything()
{
    PathVisibility visibility;
    visibility.share(QStringLiteral("."));
    return visibility;
}

void pack_figures(const QString& folder)
{
    const PathVisibility visibility = everything();
    qsizetype bytes = 0;
    const double plain = median_ms(5, [&] { bytes = CombinedCodeText::build(folder, visibility).size(); });
    QSet<QString> flagged;
    const double scanned = median_ms(5, [&] {
        flagged.clear();
        CombinedCodeText::build(folder, visibility, [&](const SharedFile& file) {
            for (const SecretFinding& finding : SecretScanner::scan(file))
                flagged.insert(finding.path + QStringLiteral(" (") + finding.rule + QLatin1Char(')'));
            return true;
        });
    });
    std::printf("pack of %s (%.0f MB): %.0f ms, with the scan %.0f ms (+%.1f%%; target: at most +20%%)\n",
                qPrintable(folder), double(bytes) / 1e6, plain, scanned, 100.0 * (scanned - plain) / plain);
    std::printf("files flagged: %lld (target: at most 5)\n", static_cast<long long>(flagged.size()));
    for (const QString& file : flagged)
        std::printf("  %s\n", qPrintable(file));
}

void refresh_figures()
{
    QTemporaryDir dir;
    // 15 MB in 300 files of 50 KB of C-like code.
    QByteArray file;
    for (int i = 0; file.size() < 50'000; ++i)
        file += "static int value_" + QByteArray::number(i) + " = compute(" + QByteArray::number(i * 7) +
                ", \"label\"); // a comment of some length\n";
    for (int i = 0; i < 300; ++i) {
        QFile out(dir.filePath(QStringLiteral("src/f%1.c").arg(i)));
        QDir().mkpath(dir.filePath(QStringLiteral("src")));
        out.open(QIODevice::WriteOnly);
        out.write(file);
    }
    const PathVisibility visibility = everything();
    SecretGuard guard;
    const auto guarded = [&] {
        return CombinedCodeText::build(dir.path(), visibility, [&](const SharedFile& shared) {
            return guard.findings(shared).empty();
        });
    };
    const double plain = median_ms(5, [&] { CombinedCodeText::build(dir.path(), visibility); });
    QElapsedTimer timer;
    timer.start();
    guarded();
    const double first = double(timer.nsecsElapsed()) / 1e6;
    const double again = median_ms(5, [&] {
        QFile touched(dir.filePath(QStringLiteral("src/f7.c")));
        touched.open(QIODevice::Append);
        touched.write("int another = 1;\n");
        touched.close();
        guarded();
    });
    std::printf("refresh of 15 MB: %.1f ms; with the scan, first %.1f ms (+%.1f ms), after a save %.1f ms (+%.1f ms; "
                "target: at most +20 ms)\n",
                plain, first, first - plain, again, again - plain);
}

void throughput_figures()
{
    const qsizetype size = 8 << 20;
    const auto repeat = [size](const QByteArray& piece) {
        QByteArray text;
        text.reserve(size);
        while (text.size() < size)
            text += piece;
        return text;
    };
    const QList<std::pair<const char*, QByteArray>> inputs = {
        {"source text", repeat("    int value = compute(a, b); // comment\n")},
        {"one long line of prose", repeat("the quick brown fox jumps over the lazy dog ")},
        {"AKIA without end", repeat("AKIA")},
        {"ghp_ runs", repeat("ghp_")},
        {"eyJ runs", repeat("eyJ.")},
        {"= without end", repeat("=")},
        {"token=token=", repeat("token=")},
        {"one long word", repeat("abcdefghijklmnopqrstuvwxyz0123456789")},
        {"-----BEGIN runs", repeat("-----BEGIN ")},
    };
    for (const auto& [name, text] : inputs) {
        const double ms = median_ms(3, [&] { SecretScanner::scan("f.txt", text); });
        std::printf("scan of 8 MB, %-24s %7.1f ms, %6.0f MB/s\n", name, ms, double(size) / 1e3 / ms);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QString folder = app.arguments().value(1);
    QTemporaryDir copy;
    if (folder.isEmpty()) {
        folder = copy.filePath(QStringLiteral("include"));
        if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), QStringLiteral("/usr/include"), folder}) != 0) {
            std::fprintf(stderr, "cannot copy /usr/include\n");
            return 1;
        }
    }
    pack_figures(folder);
    refresh_figures();
    throughput_figures();
    return 0;
}
