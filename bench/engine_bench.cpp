// Times the change engine on large inputs, each at full and at half size:
//   (a) loading and expanding an instruction file of 100,000 line actions,
//   (b) one run of 10,000 line inserts into a 10,000-line file,
//   (c) one run creating 10,000 files with content.
// Each figure is the best of a few repetitions; the run figures include writing the backup.
#include "engine/change_runner.h"
#include "engine/instruction_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>

namespace {

constexpr int REPETITIONS = 3;

void write_file(const QString& path, const std::string& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

std::string line_text(int i)
{
    return "    const int value_" + std::to_string(i) + " = compute(" + std::to_string(i) + "); // text";
}

// Seconds of the fastest of REPETITIONS runs; `prepare` runs untimed before each.
double best_of(const std::function<void(const QString&)>& prepare, const std::function<void(const QString&)>& measure)
{
    double best = std::numeric_limits<double>::max();
    for (int round = 0; round < REPETITIONS; ++round) {
        QTemporaryDir dir;
        prepare(dir.path());
        QElapsedTimer timer;
        timer.start();
        measure(dir.path());
        best = std::min(best, static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    return best;
}

double load_and_expand(int actions)
{
    // 100 line-create instructions of actions/100 lines each, numbers out of order.
    const int per_instruction = actions / 100;
    nlohmann::ordered_json file = nlohmann::ordered_json::array();
    for (int instruction = 0; instruction < 100; ++instruction) {
        nlohmann::ordered_json content = nlohmann::ordered_json::object();
        for (int i = per_instruction; i >= 1; --i)
            content[std::to_string(i)] = line_text(i);
        file.push_back({{"operation", "create"}, {"mode", "line"},
                        {"path", "src/file_" + std::to_string(instruction) + ".cpp"}, {"content", content}});
    }
    const std::string text = file.dump(2);
    return best_of([&](const QString& dir) { write_file(dir + QStringLiteral("/changes.json"), text); },
                   [&](const QString& dir) {
                       const ActionList expanded = load_instruction_file(dir + QStringLiteral("/changes.json"));
                       if (expanded.size() != static_cast<std::size_t>(actions))
                           qFatal("expanded %zu actions", expanded.size());
                   });
}

double line_inserts(int lines)
{
    std::string original;
    for (int i = 1; i <= lines; ++i)
        original += line_text(i) + "\n";
    // Every other line of the result is new, as when a change interleaves comments.
    ActionList actions;
    for (int i = 1; i <= lines; ++i) {
        actions.push_back(Action::line_action("create", "big.cpp", 2 * i).with_content("    // note " + std::to_string(i)));
    }
    return best_of([&](const QString& dir) { write_file(dir + QStringLiteral("/big.cpp"), original); },
                   [&](const QString& dir) {
                       ChangeRunner runner(dir);
                       if (!runner.run_instructions(actions, QStringLiteral("changes.json")).success)
                           qFatal("line inserts failed");
                   });
}

double file_creates(int files)
{
    ActionList actions;
    for (int i = 0; i < files; ++i) {
        actions.push_back(Action::entry_action("create", "file", "gen/d" + std::to_string(i % 100) + "/f" +
                                                                      std::to_string(i) + ".txt")
                              .with_content(line_text(i) + "\n" + line_text(i + 1) + "\n"));
    }
    return best_of(
        [&](const QString& dir) {
            for (int d = 0; d < 100; ++d)
                QDir().mkpath(dir + QStringLiteral("/gen/d%1").arg(d));
        },
        [&](const QString& dir) {
            ChangeRunner runner(dir);
            if (!runner.run_instructions(actions, QStringLiteral("changes.json")).success)
                qFatal("file creates failed");
        });
}

void report(const char* name, int full_size, double full, double half, double target)
{
    std::printf("%-42s %8d  %8.3f s  %8.3f s  x%-5.2f  target %.1f s  %s\n", name, full_size, full, half, full / half,
                target, full <= target ? "ok" : "MISSED");
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    std::printf("%-42s %8s  %10s  %10s  %-6s\n", "benchmark", "size", "full", "half", "ratio");
    report("(a) load and expand line actions", 100000, load_and_expand(100000), load_and_expand(50000), 0.3);
    report("(b) line inserts into one file", 10000, line_inserts(10000), line_inserts(5000), 0.5);
    report("(c) create files with content", 10000, file_creates(10000), file_creates(5000), 2.0);
    return 0;
}
