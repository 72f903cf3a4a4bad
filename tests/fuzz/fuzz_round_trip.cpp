// A generated plan applied to a generated tree in a temporary folder, then reverted
// from its backup: the tree must come back byte for byte. The input bytes drive both
// generators.
#include "engine/change_runner.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

class Bytes
{
public:
    Bytes(const std::uint8_t* data, std::size_t size) : _data(data), _size(size) {}
    unsigned next(unsigned bound) { return bound == 0 ? 0 : (_at < _size ? _data[_at++] : 0) % bound; }
    bool done() const { return _at >= _size; }

private:
    const std::uint8_t* _data;
    std::size_t _size;
    std::size_t _at = 0;
};

// A byte-order mark only ever starts a file (see below); inside a file it is not
// text anyone has, and a line delete that brings one to the front is not undone
// byte for byte.
const char* const PIECES[] = {"a", "b c", "\t", "\n", "\r\n", "\r", "\v", "\f", "\x1c", "\xc2\x85", "\xe2\x80\xa8",
                              "\xc3\xa9", " "};
const char* const NAMES[] = {"f.txt", "g.txt", "d/h.txt", "d", "e", "d/i"};

std::string text(Bytes& bytes, unsigned max_pieces)
{
    std::string result;
    for (unsigned i = bytes.next(max_pieces + 1); i > 0; --i)
        result += PIECES[bytes.next(sizeof PIECES / sizeof PIECES[0])];
    return result;
}

QStringList snapshot(const QString& root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (relative.startsWith(QLatin1String(".backup")))
            continue;
        QFile file(path);
        QString line = relative;
        if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly))
            line += QLatin1Char('=') + QString::fromLatin1(file.readAll().toHex());
        entries.append(line);
    }
    entries.sort();
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Bytes bytes(data, size);
    QTemporaryDir dir;
    const QString root = dir.path();
    QDir().mkpath(root + QStringLiteral("/d"));
    for (const char* name : {"f.txt", "g.txt", "d/h.txt"}) {
        QFile file(root + QLatin1Char('/') + QLatin1String(name));
        file.open(QIODevice::WriteOnly);
        const bool mark = bytes.next(4) == 0; // one statement each: the order of draws must not vary
        const std::string content = (mark ? "\xef\xbb\xbf" : "") + text(bytes, 12);
        file.write(content.data(), qint64(content.size()));
    }
    const QStringList before = snapshot(root);

    ActionList plan;
    for (unsigned count = 1 + bytes.next(10); count > 0 && !bytes.done(); --count) {
        // Drawn in this order, one statement each, so that a corpus keeps its meaning.
        const unsigned kind = bytes.next(8);
        const char* operation = kind % 2 ? "delete" : "create";
        std::string path = NAMES[bytes.next(sizeof NAMES / sizeof NAMES[0])];
        Action action = Action::entry_action(operation, kind < 6 ? "file" : "folder", path);
        if (kind < 4)
            action = Action::line_action(operation, path, int(bytes.next(8)) - 1);
        if (kind == 0 || kind == 4)
            action.with_content(text(bytes, 5));
        plan.push_back(std::move(action));
    }
    ChangeRunner runner(root);
    const RunOutcome outcome = runner.run_instructions(plan, QStringLiteral("plan.json"));
    const bool verbose = qEnvironmentVariableIsSet("FUZZ_VERBOSE");
    if (verbose) {
        std::string shown;
        for (const Action& action : plan)
            action.dump_to(shown, -1, 0, false);
        std::fprintf(stderr, "plan: %s\nbefore: %s\nrun: %s\n", shown.c_str(),
                     qPrintable(before.join(QLatin1Char(' '))), qPrintable(outcome.details));
    }
    if (outcome.revert_offered) {
        const RunOutcome undone = runner.revert_file(root + QLatin1Char('/') + runner.last_backup_file());
        if (verbose)
            std::fprintf(stderr, "revert: %s\nafter: %s\n", qPrintable(undone.details), qPrintable(snapshot(root).join(QLatin1Char(' '))));
        if (!undone.success || snapshot(root) != before)
            __builtin_trap();
    } else if (snapshot(root) != before) {
        if (verbose)
            std::fprintf(stderr, "after: %s\n", qPrintable(snapshot(root).join(QLatin1Char(' '))));
        __builtin_trap(); // nothing completed, so nothing may have changed
    }
    return 0;
}
