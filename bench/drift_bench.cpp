// Line numbers carried over from the text the AI read.
//   drift_bench [CASES] [SEED] [FAMILY CASES]
// 1. Generated cases: a random file is read by the AI, then the user edits it (one
//    region replaced, inserted or removed) and the AI writes an instruction file
//    numbered against what it read (one to three regions: a delete instruction with
//    the numbers as read, often quoting the lines in "expect", then a create
//    instruction with the final numbers). Where every region of the two sides lies
//    apart (an unchanged line between), the right result is both changes; where they
//    touch, meet or insert at one place, the run must be refused. Counts: silent
//    wrong-line runs (must be 0), cases apart carried over (at least 99%), cases
//    that touch refused (all), and what running the numbers as written would do.
// 2. Families of the ways people work, each with its count of silent wrong-line runs
//    (target: 0) and of cases carried over: the user copies 1 to 4 existing lines
//    somewhere (often next to the original); 200 unread texts (saves shared live) come
//    between the read and the run; the user packs the edited file again (a second read
//    text that disagrees); and reverts after random user edits (a run, the user edits
//    its result, a revert: the user's edits must survive and the run's changes go, or
//    the revert refuses).
// 3. The check of a 10,000-line file (target: at most 10 ms of processor time).
// 4. A snapshot of a 15 MB share, the first and the ones after (target: at most 20 ms).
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
#include <ctime>
#include <functional>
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

struct FamilyCounts
{
    int cases = 0, right = 0, refused = 0, silent_wrong = 0, apart = 0, apart_right = 0;
};

void print_family(const char* name, const FamilyCounts& counts)
{
    std::printf("  %-34s %5d cases: silent wrong %d (target 0), right %d, refused %d; apart from the user's edits %d, "
                "carried over %d (%.2f%%)\n",
                name, counts.cases, counts.silent_wrong, counts.right, counts.refused, counts.apart, counts.apart_right,
                100.0 * counts.apart_right / std::max(counts.apart, 1));
}

// One run of `ai` (numbered against `base`) on a project whose f.txt is `disk`, with
// what the AI read recorded by `record`; counted against `wanted` (empty: only a
// refusal is right).
void run_case(const Lines& base, const QByteArray& disk, const std::vector<Edit>& ai, const QByteArray& wanted, bool apart,
              const std::function<void(SnapshotStore&)>& record, FamilyCounts& counts)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("project"));
    QDir().mkpath(root);
    SnapshotStore store(root, dir.filePath(QStringLiteral("cache")));
    store.console = [](const QString&) {};
    record(store);
    write(root + QStringLiteral("/f.txt"), disk);
    const QString plan = dir.filePath(QStringLiteral("plan.json"));
    write(plan, instructions(base, ai, false));
    ApplySession session(root, &store);
    session.load(plan);
    ++counts.cases;
    counts.apart += apart ? 1 : 0;
    const RunOutcome outcome = session.run(ApplySession::Numbers::Moved);
    if (!outcome.success) {
        ++counts.refused;
        return;
    }
    if (read(root + QStringLiteral("/f.txt")) == wanted) {
        ++counts.right;
        counts.apart_right += apart ? 1 : 0;
    } else {
        ++counts.silent_wrong;
    }
}

void read_text(SnapshotStore& store, const QByteArray& bytes, const QByteArray& salt = {})
{
    store.begin();
    store.add_file(QStringLiteral("f.txt"), bytes);
    store.mark_read(store.commit(bytes + salt), QDateTime::currentDateTimeUtc());
}

std::vector<Edit> ai_edits(Generator& generate, int size)
{
    std::vector<Edit> ai;
    for (int count = 1 + generate.below(3); int(ai.size()) < count;) {
        Edit edit = generate.edit(size, "ai");
        if (std::all_of(ai.begin(), ai.end(), [&edit](const Edit& other) { return apart(edit, other); }))
            ai.push_back(edit);
        else if (generate.below(8) == 0)
            break;
    }
    return ai;
}

void families(int cases, quint32 seed)
{
    Generator generate(seed);
    FamilyCounts copies, unread, two_reads, reverts;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < cases; ++i) {
        // The user copies 1 to 4 lines and pastes them, half the time next to the original.
        {
            const Lines base = generate.file(8 + generate.below(50));
            const int size = int(base.size());
            const int length = 1 + generate.below(std::min(4, size));
            const int from = generate.below(size - length + 1);
            const int to = generate.below(2) == 0 ? (generate.below(2) == 0 ? from : from + length) : generate.below(size + 1);
            const Edit user{to, to, Lines(base.begin() + from, base.begin() + from + length)};
            const std::vector<Edit> ai = ai_edits(generate, size);
            const bool is_apart = std::all_of(ai.begin(), ai.end(), [&](const Edit& edit) {
                return apart(edit, user) && (edit.end <= from - 1 || edit.begin >= from + length + 1);
            });
            std::vector<Edit> both = ai;
            both.push_back(user);
            const bool is_separate = std::all_of(ai.begin(), ai.end(), [&user](const Edit& edit) { return separate(edit, user); });
            run_case(base, joined(edited(base, {user})), ai, is_separate ? joined(edited(base, both)) : QByteArray(), is_apart,
                     [&](SnapshotStore& store) { read_text(store, joined(base)); }, copies);
        }
        // 200 unread texts (saves of this and other files) between the read and the run.
        {
            const Lines base = generate.file(8 + generate.below(50));
            const Edit user = generate.edit(int(base.size()), "user");
            const std::vector<Edit> ai = ai_edits(generate, int(base.size()));
            const bool is_apart = std::all_of(ai.begin(), ai.end(), [&user](const Edit& edit) { return apart(edit, user); });
            std::vector<Edit> both = ai;
            both.push_back(user);
            const bool is_separate = std::all_of(ai.begin(), ai.end(), [&user](const Edit& edit) { return separate(edit, user); });
            run_case(base, joined(edited(base, {user})), ai, is_separate ? joined(edited(base, both)) : QByteArray(), is_apart,
                     [&](SnapshotStore& store) {
                         read_text(store, joined(base));
                         for (int save = 0; save < 200; ++save) {
                             store.begin();
                             store.add_file(QStringLiteral("f.txt"), joined(edited(base, {user})) + "// save " + QByteArray::number(save) + '\n');
                             store.add_file(QStringLiteral("other.txt"), "save " + QByteArray::number(save));
                             store.commit("save " + QByteArray::number(save));
                         }
                     },
                     unread);
        }
        // The AI read the file; the user edited it and packed it again (read too).
        {
            const Lines base = generate.file(8 + generate.below(50));
            const Edit user = generate.edit(int(base.size()), "user");
            const std::vector<Edit> ai = ai_edits(generate, int(base.size()));
            const bool is_apart = std::all_of(ai.begin(), ai.end(), [&user](const Edit& edit) { return apart(edit, user); });
            std::vector<Edit> both = ai;
            both.push_back(user);
            const bool is_separate = std::all_of(ai.begin(), ai.end(), [&user](const Edit& edit) { return separate(edit, user); });
            const QByteArray disk = joined(edited(base, {user}));
            run_case(base, disk, ai, is_separate ? joined(edited(base, both)) : QByteArray(), is_apart,
                     [&](SnapshotStore& store) {
                         read_text(store, joined(base));
                         read_text(store, disk, "again");
                     },
                     two_reads);
        }
        // A run, the user edits its result, a revert.
        {
            const Lines base = generate.file(8 + generate.below(50));
            const std::vector<Edit> ai = ai_edits(generate, int(base.size()));
            const Lines result = edited(base, ai);
            const Edit user = generate.edit(int(result.size()), "user");
            // The user's edit in the numbers of the text before the run, where it lies
            // apart from every region the run changed (with a line between).
            std::vector<Edit> sorted = ai;
            std::sort(sorted.begin(), sorted.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
            int shift = 0;
            bool is_apart = true;
            int user_in_base = -1;
            for (const Edit& edit : sorted) {
                const int begin_in_result = edit.begin + shift;
                const int end_in_result = begin_in_result + int(edit.lines.size());
                if (user.end < begin_in_result - 1 && user_in_base < 0)
                    user_in_base = user.begin - shift;
                if (!(user.end < begin_in_result - 1 || user.begin > end_in_result + 1 ||
                      (user.begin == user.end && (user.begin < begin_in_result - 1 || user.begin > end_in_result + 1))))
                    is_apart = false;
                shift += int(edit.lines.size()) - (edit.end - edit.begin);
            }
            if (user_in_base < 0)
                user_in_base = user.begin - shift;
            const Edit user_before{user_in_base, user_in_base + (user.end - user.begin), user.lines};
            const QByteArray wanted = is_apart ? joined(edited(base, {user_before})) : QByteArray();

            QTemporaryDir dir;
            const QString root = dir.filePath(QStringLiteral("project"));
            QDir().mkpath(root);
            write(root + QStringLiteral("/f.txt"), joined(base));
            const QString plan = dir.filePath(QStringLiteral("plan.json"));
            write(plan, instructions(base, ai, false));
            ApplySession session(root);
            session.load(plan);
            if (!session.run(ApplySession::Numbers::AsWritten).success)
                continue;
            write(root + QStringLiteral("/f.txt"), joined(edited(result, {user})));
            ++reverts.cases;
            reverts.apart += is_apart ? 1 : 0;
            const std::optional<RunOutcome> undone = session.revert();
            if (!undone || !undone->success) {
                ++reverts.refused;
                continue;
            }
            if (is_apart && read(root + QStringLiteral("/f.txt")) == wanted) {
                ++reverts.right;
                ++reverts.apart_right;
            } else if (!is_apart) {
                // Where the user's edit meets the run's lines, no revert is right but a
                // refusal... unless the revert still kept both (it lands byte for byte
                // where a careful person would): count it as wrong only if the user's
                // lines are gone or the run's remain.
                const QByteArray now = read(root + QStringLiteral("/f.txt"));
                bool user_kept = true;
                for (const QByteArray& line : user.lines)
                    user_kept = user_kept && now.contains(line);
                bool ai_gone = true;
                for (const Edit& edit : ai)
                    for (const QByteArray& line : edit.lines)
                        ai_gone = ai_gone && !now.contains(line);
                if (user_kept && ai_gone)
                    ++reverts.right;
                else
                    ++reverts.silent_wrong;
            } else {
                ++reverts.silent_wrong;
            }
        }
    }
    std::printf("families (seed %u), %.1f s\n", seed, double(clock.elapsed()) / 1000);
    print_family("copies of existing lines", copies);
    print_family("200 unread texts before the run", unread);
    print_family("two read texts that disagree", two_reads);
    print_family("reverts after the user's edits", reverts);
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
    std::vector<double> cpu;
    for (int round = 0; round < 15; ++round) {
        QElapsedTimer clock;
        clock.start();
        const std::clock_t started = std::clock();
        session.load(plan);
        cpu.push_back(double(std::clock() - started) * 1000.0 / CLOCKS_PER_SEC);
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("check of a 10,000-line file (load and check, lines moved): median %.1f ms, fastest %.1f ms; processor "
                "time median %.1f ms (target: at most 10 ms); %s\n",
                times[times.size() / 2], times.front(), cpu[cpu.size() / 2],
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
    families(argc > 3 ? std::max(1, std::atoi(argv[3])) : cases, seed);
    large_file_check();
    snapshot_cost();
    return 0;
}
