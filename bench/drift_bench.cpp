// Line numbers carried over from the text the AI read.
//   drift_bench [CASES] [SEED]
// 1. Generated cases: a random file is read by the AI, then the user edits it (one
//    region replaced, inserted or removed) and the AI writes an instruction file
//    numbered against what it read (one to three regions: a delete instruction with
//    the numbers as read, often quoting the lines in "expect", then a create
//    instruction with the final numbers). Where every region of the two sides lies
//    apart (an unchanged line between), the right result is both changes; where they
//    touch, meet or insert at one place, the run must be refused. Counts: silent
//    wrong-line runs (must be 0), cases apart carried over (at least 99%), cases
//    that touch refused (all), and what running the numbers as written would do.
// 2. The check of a 10,000-line file (target: at most 10 ms).
// 3. A snapshot of a 15 MB share, the first and the ones after (target: at most 20 ms).
#include "engine/apply_session.h"
#include "engine/snapshot_store.h"
#include "sharing/combined_code_text.h"
#include "sharing/path_visibility.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using Lines = std::vector<QByteArray>;

// Lines [begin, end) of a text replaced by `lines` (an insertion when begin == end).
struct Edit
{
    int begin = 0;
    int end = 0;
    Lines lines;
};

QByteArray joined(const Lines& lines)
{
    QByteArray text;
    for (const QByteArray& line : lines)
        text += line + '\n';
    return text;
}

// `base` with `edits` (in base numbering, apart from one another) made.
Lines edited(const Lines& base, std::vector<Edit> edits)
{
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
    Lines result = base;
    for (const Edit& edit : edits) {
        result.erase(result.begin() + edit.begin, result.begin() + edit.end);
        result.insert(result.begin() + edit.begin, edit.lines.begin(), edit.lines.end());
    }
    return result;
}

// With an unchanged line between them.
bool apart(const Edit& a, const Edit& b)
{
    return a.end < b.begin || b.end < a.begin;
}

// Neither changes a line the other changes, nor inserts where the other inserts: both
// changes can be made, as when one ends where the other begins.
bool separate(const Edit& a, const Edit& b)
{
    if (a.begin == a.end && b.begin == b.end)
        return a.begin != b.begin;
    if (a.begin == a.end)
        return a.begin <= b.begin || a.begin >= b.end;
    if (b.begin == b.end)
        return b.begin <= a.begin || b.begin >= a.end;
    return a.end <= b.begin || b.end <= a.begin;
}

class Generator
{
public:
    explicit Generator(quint32 seed) : _random(seed) {}

    int below(int n) { return int(_random.bounded(quint32(std::max(n, 1)))); }

    // Code-like lines, some of them repeated as code repeats them.
    Lines file(int count)
    {
        Lines lines;
        for (int i = 0; i < count; ++i) {
            const int kind = below(10);
            lines.push_back(kind == 0   ? QByteArray()
                            : kind == 1 ? QByteArray("}")
                                        : "    value_" + QByteArray::number(below(1000)) + " = f(" + QByteArray::number(i) + ");");
        }
        return lines;
    }

    Edit edit(int size, const QByteArray& who)
    {
        Edit edit;
        edit.begin = below(size + 1);
        edit.end = std::min(size, edit.begin + below(4));
        const int added = edit.end == edit.begin ? 1 + below(3) : below(4);
        for (int i = 0; i < added; ++i)
            edit.lines.push_back(who + " line " + QByteArray::number(_serial++));
        return edit;
    }

private:
    QRandomGenerator _random;
    int _serial = 0;
};

// The instruction file that makes the AI's edits on `base`: one delete instruction
// numbered as read, one create instruction numbered as in the end.
QByteArray instructions(const Lines& base, const std::vector<Edit>& edits, bool expect)
{
    QJsonArray removed;
    QJsonObject quoted;
    QJsonObject added;
    std::vector<Edit> sorted = edits;
    std::sort(sorted.begin(), sorted.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    int shift = 0; // final numbering = base numbering + lines added before - removed before
    for (const Edit& edit : sorted) {
        for (int line = edit.begin; line < edit.end; ++line) {
            removed.append(line + 1);
            quoted.insert(QString::number(line + 1), QString::fromUtf8(base[std::size_t(line)]));
        }
        for (std::size_t i = 0; i < edit.lines.size(); ++i)
            added.insert(QString::number(edit.begin + shift + int(i) + 1), QString::fromUtf8(edit.lines[i]));
        shift += int(edit.lines.size()) - (edit.end - edit.begin);
    }
    QJsonArray file;
    if (!removed.isEmpty()) {
        QJsonObject remove{{QStringLiteral("operation"), QStringLiteral("delete")}, {QStringLiteral("mode"), QStringLiteral("line")},
                           {QStringLiteral("path"), QStringLiteral("f.txt")}, {QStringLiteral("content"), removed}};
        if (expect)
            remove.insert(QStringLiteral("expect"), quoted);
        file.append(remove);
    }
    if (!added.isEmpty()) {
        file.append(QJsonObject{{QStringLiteral("operation"), QStringLiteral("create")}, {QStringLiteral("mode"), QStringLiteral("line")},
                                {QStringLiteral("path"), QStringLiteral("f.txt")}, {QStringLiteral("content"), added}});
    }
    return QJsonDocument(file).toJson();
}

QByteArray read(const QString& file)
{
    QFile in(file);
    in.open(QIODevice::ReadOnly);
    return in.readAll();
}

void write(const QString& file, const QByteArray& bytes)
{
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write(bytes);
}

struct Counts
{
    int apart = 0, apart_carried = 0, apart_refused = 0;
    int adjacent = 0, adjacent_carried = 0, adjacent_refused = 0;
    int touching = 0, touching_refused = 0;
    int silent_wrong = 0;
    int as_written_wrong = 0; // silent wrong-line runs if the numbers ran as written
};

void one_case(Generator& generate, Counts& counts)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("project"));
    QDir().mkpath(root);
    const QString cache = dir.filePath(QStringLiteral("cache"));
    const Lines base = generate.file(5 + generate.below(60));
    const int size = int(base.size());
    const Edit user = generate.edit(size, "user");
    std::vector<Edit> ai;
    for (int count = 1 + generate.below(3); int(ai.size()) < count;) {
        Edit edit = generate.edit(size, "ai");
        if (std::all_of(ai.begin(), ai.end(), [&edit](const Edit& other) { return apart(edit, other); }))
            ai.push_back(edit);
        else if (generate.below(8) == 0)
            break;
    }
    const bool is_apart = std::all_of(ai.begin(), ai.end(), [&user](const Edit& edit) { return apart(edit, user); });
    const bool is_separate = std::all_of(ai.begin(), ai.end(), [&user](const Edit& edit) { return separate(edit, user); });
    std::vector<Edit> both = ai;
    both.push_back(user);
    // Both changes made is right wherever they can both be made; elsewhere no run is.
    const QByteArray wanted = is_separate ? joined(edited(base, both)) : QByteArray();

    SnapshotStore store(root, cache);
    store.begin();
    store.add_file(QStringLiteral("f.txt"), joined(base));
    store.mark_read(store.commit(joined(base)), QDateTime::currentDateTimeUtc());
    const QByteArray disk = joined(edited(base, {user}));
    write(root + QStringLiteral("/f.txt"), disk);
    const QString plan = dir.filePath(QStringLiteral("plan.json"));
    write(plan, instructions(base, ai, generate.below(2) == 0));

    ApplySession session(root, &store);
    session.load(plan);
    const bool refused = session.drift().has_conflicts() || !session.mismatches(ApplySession::Numbers::Moved).empty();
    // What the numbers as written would have done, on a copy.
    {
        QTemporaryDir copy;
        write(copy.filePath(QStringLiteral("f.txt")), disk);
        ApplySession written(copy.path());
        written.load(plan);
        if (written.mismatches(ApplySession::Numbers::AsWritten).empty() &&
            written.run(ApplySession::Numbers::AsWritten).success && read(copy.filePath(QStringLiteral("f.txt"))) != wanted)
            ++counts.as_written_wrong;
    }
    bool ran_right = false;
    if (!refused) {
        const RunOutcome outcome = session.run(ApplySession::Numbers::Moved);
        const QByteArray result = read(root + QStringLiteral("/f.txt"));
        ran_right = outcome.success && result == wanted;
        if (outcome.success && !ran_right) {
            ++counts.silent_wrong;
            if (qEnvironmentVariableIsSet("DRIFT_BENCH_VERBOSE")) {
                std::printf("SILENT WRONG (%s): user [%d,%d)+%zu", is_apart ? "apart" : is_separate ? "adjacent" : "touching", user.begin, user.end,
                            user.lines.size());
                for (const Edit& edit : ai)
                    std::printf("  ai [%d,%d)+%zu", edit.begin, edit.end, edit.lines.size());
                std::printf("\n--- base\n%s--- disk\n%s--- plan\n%s--- result\n%s--- wanted\n%s", joined(base).constData(),
                            disk.constData(), read(plan).constData(), result.constData(), wanted.constData());
            }
        }
    }
    if (is_apart && refused && qEnvironmentVariableIsSet("DRIFT_BENCH_VERBOSE")) {
        std::printf("refused although apart: %s\n  user [%d,%d)+%zu", qPrintable(session.drift_lines(ApplySession::Numbers::Moved).join(QLatin1Char(' '))),
                    user.begin, user.end, user.lines.size());
        for (const Edit& edit : ai)
            std::printf("  ai [%d,%d)+%zu", edit.begin, edit.end, edit.lines.size());
        std::printf("\n");
    }
    if (is_apart) {
        ++counts.apart;
        counts.apart_carried += ran_right ? 1 : 0;
        counts.apart_refused += refused ? 1 : 0;
    } else if (is_separate) {
        ++counts.adjacent;
        counts.adjacent_carried += ran_right ? 1 : 0;
        counts.adjacent_refused += refused ? 1 : 0;
    } else {
        ++counts.touching;
        counts.touching_refused += refused ? 1 : 0;
    }
}

void generated_cases(int cases, quint32 seed)
{
    Generator generate(seed);
    Counts counts;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < cases; ++i)
        one_case(generate, counts);
    std::printf("%d generated cases (seed %u), %.1f s\n", cases, seed, double(clock.elapsed()) / 1000);
    std::printf("  silent wrong-line runs: %d (target: 0)\n", counts.silent_wrong);
    std::printf("  edits apart: %d, carried over %d (%.2f%%; target: at least 99%%), refused %d\n", counts.apart,
                counts.apart_carried, 100.0 * counts.apart_carried / std::max(counts.apart, 1), counts.apart_refused);
    std::printf("  edits next to each other (no line between): %d, carried over %d, refused %d\n", counts.adjacent,
                counts.adjacent_carried, counts.adjacent_refused);
    std::printf("  edits that overlap (a line both change, or one place both insert at): %d, refused %d (%.2f%%; "
                "target: 100%%)\n",
                counts.touching, counts.touching_refused, 100.0 * counts.touching_refused / std::max(counts.touching, 1));
    std::printf("  numbers as written: %d silent wrong-line runs of %d\n", counts.as_written_wrong, cases);
}

void large_file_check()
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("project"));
    QDir().mkpath(root);
    Generator generate(7);
    const Lines base = generate.file(10000);
    SnapshotStore store(root, dir.filePath(QStringLiteral("cache")));
    store.begin();
    store.add_file(QStringLiteral("f.txt"), joined(base));
    store.mark_read(store.commit(joined(base)), QDateTime::currentDateTimeUtc());
    Edit user{100, 103, {"user 1", "user 2"}};
    write(root + QStringLiteral("/f.txt"), joined(edited(base, {user})));
    std::vector<Edit> ai{{5000, 5002, {"ai 1"}}, {9000, 9000, {"ai 2", "ai 3"}}, {9500, 9501, {}}};
    const QString plan = dir.filePath(QStringLiteral("plan.json"));
    write(plan, instructions(base, ai, true));
    ApplySession session(root, &store);
    std::vector<double> times;
    for (int round = 0; round < 15; ++round) {
        QElapsedTimer clock;
        clock.start();
        session.load(plan);
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf("check of a 10,000-line file (load and check, lines moved): median %.1f ms, fastest %.1f ms "
                "(target: at most 10 ms); %s\n",
                times[times.size() / 2], times.front(),
                session.drift().has_moves() ? "lines moved" : "NOT MOVED");
}

void snapshot_cost()
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("project"));
    // 15 MB in 1,000 files of 15 KB.
    QByteArray file;
    for (int i = 0; file.size() < 15000; ++i)
        file += "int value_" + QByteArray::number(i) + " = compute(" + QByteArray::number(i * 3) + "); // note\n";
    for (int i = 0; i < 1000; ++i) {
        QDir().mkpath(root + QStringLiteral("/src/m%1").arg(i / 100));
        write(root + QStringLiteral("/src/m%1/f%2.c").arg(i / 100).arg(i), file);
    }
    PathVisibility visibility;
    visibility.share(QStringLiteral("."));
    SnapshotStore store(root, dir.filePath(QStringLiteral("cache")));
    const auto build = [&](bool record) {
        if (record)
            store.begin();
        const QByteArray text = CombinedCodeText::build(root, visibility, [&](const SharedFile& shared) {
            if (record)
                store.add_file(QString::fromUtf8(shared.path), shared.content);
            return true;
        });
        if (record)
            store.commit(text);
        return text.size();
    };
    const auto timed = [](auto&& work) {
        QElapsedTimer clock;
        clock.start();
        work();
        return double(clock.nsecsElapsed()) / 1e6;
    };
    const double first = timed([&] { build(true); });
    std::vector<double> plain;
    std::vector<double> recorded;
    for (int round = 0; round < 9; ++round) {
        write(root + QStringLiteral("/src/m0/f0.c"), file + "// round " + QByteArray::number(round) + '\n');
        plain.push_back(timed([&] { build(false); }));
        recorded.push_back(timed([&] { build(true); }));
    }
    std::sort(plain.begin(), plain.end());
    std::sort(recorded.begin(), recorded.end());
    const double median_plain = plain[plain.size() / 2];
    const double median_recorded = recorded[recorded.size() / 2];
    std::printf("snapshot of a 15 MB share (1,000 files): the text alone %.1f ms; with the snapshot, first %.1f ms, "
                "after one file changed %.1f ms: the snapshot costs %.1f ms (target: at most 20 ms)\n",
                median_plain, first, median_recorded, median_recorded - median_plain);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int cases = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const quint32 seed = argc > 2 ? quint32(std::atoi(argv[2])) : 1;
    generated_cases(cases, seed);
    large_file_check();
    snapshot_cost();
    return 0;
}
