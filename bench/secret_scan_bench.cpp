// The secret scan's cost and reach.
//   secret_scan_bench [FOLDER]
// 1. Builds the combined code text of FOLDER (default: a copy of /usr/include made in a
//    temporary folder) with and without the scan, median of 5 each, and lists the files
//    flagged there.
// 2. A refresh of 15 MB of source text with the scan, first (every file scanned) and
//    again after one file changed (only that one is), against the build alone.
// 3. Linear time on inputs made to be slow, one family or more per rule: the time at
//    1, 2, 4, 8 and 16 MiB, and the largest ratio between two sizes (at most 2.3).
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
#include <ctime>
#include <cstdio>
#include <vector>

namespace {

// The processor time of this thread, in milliseconds: on a shared machine, time spent
// on other work is not counted.
double thread_ms()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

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

// Inputs made to be slow, one family or more per rule, at 1 to 16 MiB: a scan that
// reads each byte a bounded number of times takes twice the time for twice the input.
void linearity_figures()
{
    const auto repeat = [](const QByteArray& piece, qsizetype size) {
        QByteArray text;
        text.reserve(size + piece.size());
        while (text.size() < size)
            text += piece;
        return text;
    };
    const QByteArray word(300, 'a');
    // A token's prefix and one character fewer than its rule needs: every candidate is
    // read as far as it goes, and none is a finding (a file of findings stops early).
    const auto near_miss = [](const char* prefix, int body) { return prefix + QByteArray(body - 1, 'A') + ' '; };
    const QList<std::pair<const char*, QByteArray>> families = {
        {"plain source text", "    int value = compute(a, b); // comment\n"},
        {"AKIA/ASIA runs (AWS)", "AKIAASIA"},
        {"AWS near misses", near_miss("AKIA", 16)},
        {"Google near misses", near_miss("AIza", 35)},
        {"ghp_ runs (GitHub)", "ghp_"},
        {"GitHub near misses", near_miss("ghp_", 36)},
        {"github_pat_ near misses", near_miss("github_pat_", 22)},
        {"GitLab near misses", near_miss("glpat-", 20)},
        {"Slack near misses", near_miss("xoxb-", 10)},
        {"Stripe near misses", near_miss("sk_live_", 24)},
        {"OpenAI near misses", near_miss("sk-proj-", 40)},
        {"Anthropic near misses", near_miss("sk-ant-", 40)},
        {"npm near misses", near_miss("npm_", 36)},
        {"PyPI near misses", near_miss("pypi-", 50)},
        {"webhook near misses", near_miss("whsec_", 24)},
        {"-eyJ runs (JWT)", "-eyJ"},
        {"eyJ.eyJ. runs (JWT)", "eyJ" + word + ".eyJ" + word + "."},
        {"= runs (assignment)", "="},
        {"token= runs", "token="},
        {"long values", "password = " + word + " "},
        {":// runs (URL)", "://"},
        {"a://user:... no @ (URL)", "a://u:" + word + " "},
        {"\\n escapes (AWS after escape)", "\\nAKIA"},
        {"-----BEGIN runs (key block)", "-----BEGIN "},
        {"-----BEGIN PRIVATE runs", "-----BEGIN PRIVATE "},
        {"one long word", "abcdefghijklmnopqrstuvwxyz0123456789"},
        {"key- near misses (Mailgun)", near_miss("key-", 32)},
        {"SG. near misses (SendGrid)", near_miss("SG.", 66)},
        {"AA runs (base64 of zeros)", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA== "},
        {"LS0tLS1CRUdJTi runs (PEM)", "LS0tLS1CRUdJTi" + QByteArray(60, 'Q') + " "},
        {"MTk runs (Discord)", "MTk4NjIyNDgzNDcxOTI1MjQ4." + word.left(6) + "."},
        {"digits: runs (Telegram)", "123456789:" + QByteArray(34, 'A') + " "},
        {"</ runs (XML)", "</"},
        {"<password>... no end", "<password>" + word},
        {"(', runs (define)", "('password', "},
        {"Authorization: Bearer runs", "Authorization: Bearer "},
        {"curl -u runs", " -u a:"},
        {"://user:... on example hosts", "https://u:" + word.left(40) + "@example.com "},
        {"key headers without a body", "-----BEGIN PRIVATE KEY-----\nA: b\n"},
        {"PuTTY headers without a key", "PuTTY-User-Key-File-2: ssh-rsa\n"},
        {"typed names", "const token: string "},
    };
    std::printf("\nscan time by input size (processor time, fastest of 9 rounds), and the largest ratio "
                "time(2n)/time(n) (target: at most 2.3)\n%-30s %9s %9s %9s %9s %9s %7s\n",
                "input", "1 MiB", "2 MiB", "4 MiB", "8 MiB", "16 MiB", "ratio");
    for (const auto& [name, piece] : families) {
        // Every size is the start of one text, so that all lie in the same memory.
        const QByteArray text = repeat(piece, 16 << 20);
        std::vector<qsizetype> sizes;
        for (qsizetype size = 1 << 20; size <= (16 << 20); size *= 2)
            sizes.push_back(size);
        // Rounds over all sizes, so that a slow moment of the machine falls on each alike.
        std::vector<double> times(sizes.size(), 1e300);
        for (int round = 0; round < 9; ++round) {
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                const double start = thread_ms();
                SecretScanner::scan("f.txt", QByteArrayView(text).first(sizes[i]));
                times[i] = std::min(times[i], thread_ms() - start);
            }
        }
        double worst = 0;
        for (std::size_t i = 1; i < times.size(); ++i)
            worst = std::max(worst, times[i] / std::max(times[i - 1], 0.001));
        std::printf("%-30s %7.1fms %7.1fms %7.1fms %7.1fms %7.1fms %6.2f%s\n", name, times[0], times[1], times[2],
                    times[3], times[4], worst, worst <= 2.3 ? "" : "  OVER");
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
    linearity_figures();
    return 0;
}
