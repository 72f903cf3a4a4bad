/*
 * Works out at which lines a list of actions lands when the files on disk no longer match the text
 * their line numbers were written against. The actions are sorted by file into line edits and
 * whole-file deletes, then the text the AI read is fetched from the store and compared with the
 * disk. Where the two differ, each edit is shifted past the user's changes, and the shift counts
 * only when a three-way merge and a replay on disk give the same bytes. New numbers go into the
 * report by action position; a conflict leaves the written ones. find_failures replays with those
 * numbers, so it needs a report that is already filled.
 */
#include "engine/drift_check.h"

#include "engine/engine_error.h"
#include "engine/line_merge.h"
#include "engine/line_simulation.h"
#include "engine/project_path.h"
#include "engine/snapshot_store.h"
#include "engine/text_file.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <set>

namespace {

using Range = DriftCheck::Range;
using State = DriftCheck::State;
using Mismatch = DriftCheck::Mismatch;

bool is_line_action(const Action& action)
{
    return action.mode.present() && action.mode.value == "line";
}

bool is_create(const Action& action)
{
    return action.operation.present() && action.operation.value == "create";
}

QString normalized(const Action& action)
{
    return action.path.present() ? ProjectPath::normalize(QString::fromStdString(action.path.value)) : QString();
}

// Lines that break at anything but LF and CR LF (a lone CR, VT, FF, U+001C to U+001E,
// NEL, LS, PS): git counts lines by LF alone, the page by all of these.
bool has_other_line_breaks(QByteArrayView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A CR as the very last byte counts as a lone one. In "a\r\nb" the CR passes because LF
        // follows it.
        if (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            return true;
        if (c == 0x0b || c == 0x0c || (c >= 0x1c && c <= 0x1e))
            return true;
        // The text is UTF-8 and is matched byte by byte: NEL is C2 85, LS and PS are E2 80 A8 and
        // E2 80 A9. The length tests come first so that a sequence cut off at the end is not read
        // past the text.
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
            return true;
        if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9))
            return true;
    }
    return false;
}

// Gives nothing for a missing file and for one that can't be read alike, so to the callers an
// unreadable file looks like a deleted one.
std::optional<QByteArray> read_disk(const QString& root, const QString& path)
{
    try {
        const QString canonical = QFileInfo(root).canonicalFilePath();
        // canonicalFilePath() is empty when the root does not exist; the root as given then stands
        // in for it.
        const ProjectPath place(canonical.isEmpty() ? root : canonical, path);
        if (!place.target_exists())
            return std::nullopt;
        return QByteArray::fromStdString(text_file::read_bytes(place.target(), path));
    } catch (const EngineError&) {
        return std::nullopt;
    }
}

// Sorting and dropping duplicates first lets neighbouring lines join whatever order the actions
// came in: 5, 3, 4, 4, 9 becomes 3-5 and 9.
std::vector<Range> ranges_of(std::vector<qint64> lines)
{
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    std::vector<Range> ranges;
    for (const qint64 line : lines) {
        if (!ranges.empty() && ranges.back().last + 1 == line)
            ranges.back().last = line;
        else
            ranges.push_back({line, line});
    }
    return ranges;
}

std::string without_bom(std::string text)
{
    if (text.starts_with(text_file::UTF8_BOM))
        text.erase(0, text_file::UTF8_BOM.size());
    return text;
}

// Runs `indices` of `actions` (with the lines `lines`, one for each) on `bytes`, and
// checks each line delete's expectations before its instruction's first action.
// Returns the bytes it ends with; throws EngineError when an action fails.
QByteArray simulate(QByteArrayView bytes, const ActionList& actions, const std::vector<std::size_t>& indices,
                    const std::vector<qint64>& lines, const QString& path, std::vector<Mismatch>* mismatches)
{
    LineSimulation copy(bytes);
    const Action::Origin* previous = nullptr;
    for (std::size_t k = 0; k < indices.size(); ++k) {
        const Action& action = actions[indices[k]];
        const Action::Origin* origin = action.origin.get();
        // Actions of one instruction share one origin object, so a new pointer marks where an
        // instruction starts, and its expectations are tested before any of its deletes has
        // shifted the text. This relies on those actions standing next to each other in `indices`.
        // A null `mismatches` skips the test for callers that only want the bytes.
        if (origin && origin != previous && mismatches && !origin->expect.empty()) {
            // Each expected line moved as the delete of that line did; a line the
            // instruction does not delete moves as its nearest delete did.
            std::map<qint64, qint64> moved; // written -> as it runs
            // The action at `k` itself always matches, so `moved` is never empty and the search
            // below can step back from its end. When two actions name the same line, the later
            // one's number stays.
            for (std::size_t j = k; j < indices.size() && actions[indices[j]].origin.get() == origin; ++j)
                moved[actions[indices[j]].line.value] = lines[j];
            for (const auto& [line, text] : origin->expect) {
                auto nearest = moved.lower_bound(line);
                if (nearest == moved.end() || (nearest != moved.begin() && nearest->first != line &&
                                               line - std::prev(nearest)->first < nearest->first - line))
                    nearest = nearest == moved.begin() ? nearest : std::prev(nearest);
                const qint64 at = line + (nearest->second - nearest->first);
                const std::optional<std::string> found = copy.line_text(at);
                // A line that does not exist counts as a mismatch too. Mismatches are only
                // collected; the simulation goes on after them.
                if (!found || *found != without_bom(text))
                    mismatches->push_back({path, at, line, text, found});
            }
        }
        previous = origin;
        // The action runs at the number passed in, not at its own, so the same actions can be
        // tried at written and at shifted lines.
        copy.run(action, lines[k]);
    }
    return copy.bytes();
}

// When the newest run ended: its backup's time; the beginning of time when no run left
// one (every text read so far could be the AI's then).
QDateTime last_run_at(const QString& root)
{
    QDateTime newest = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    const QDir folder(QDir(root).filePath(QStringLiteral(".backup")));
    // Modification times decide, not names. A missing folder lists nothing, which leaves the
    // starting value.
    for (const QFileInfo& backup : folder.entryInfoList({QStringLiteral("*.bak"), QStringLiteral("*.bak.~*~")}, QDir::Files)) {
        if (backup.lastModified() > newest)
            newest = backup.lastModified();
    }
    return newest;
}

// Why a file whose instruction names a text that is not kept cannot run: guessing
// another text could put its lines anywhere.
QString unknown_page(const QString& page)
{
    return QStringLiteral("the instruction names the text \"%1\", which is not kept here or does not hold this file; "
                          "name the id the page shows, or leave \"page\" out")
        .arg(page.left(80));
}

QString untrusted_base(const SnapshotStore::Base& base)
{
    return QStringLiteral("it cannot be checked: the bytes of the text the AI read (%1) are no longer kept as they were; "
                          "ask the AI to read the page again, or run as written")
        .arg(base.id);
}

// One of the user's changes: lines [pos, pos + old_lines) of the text as the AI's
// actions have left it so far became `new_lines` lines on disk.
struct UserChange
{
    qint64 pos;
    qint64 old_lines;
    qint64 new_lines;
};

// Checks the line actions of one file. `indices` holds their positions in the whole action list in
// run order and must not be empty, since run() reads the first. Results are written at those same
// positions, so the report's `lines` and `written_lines` must already have one entry for each
// action. Actions and report are held by reference and must outlive the object.
class FileCheck
{
public:
    FileCheck(const ActionList& actions, std::vector<std::size_t> indices, DriftCheck::Report& report)
        : _actions(actions), _indices(std::move(indices)), _report(report)
    {
    }

    // Settles the state in a fixed order: a text that is unknown or can't be relied on, then no
    // text at all, then a deleted file, and only after these a comparison of bytes. Each step may
    // assume that the ones before it did not apply.
    DriftCheck::File run(const QString& path, const QString& root, const DriftCheck::Bases& store)
    {
        DriftCheck::File file;
        file.path = path;
        std::vector<qint64> written;
        for (const std::size_t i : _indices)
            written.push_back(_actions[i].line.present() ? _actions[i].line.value : 0);
        file.ai_lines = ranges_of(written);
        // The first action speaks for the whole file: the page id of its origin picks the text
        // that all the file's lines are measured against.
        const Action& first = _actions[_indices.front()];
        const QString page = first.origin ? QString::fromStdString(first.origin->page) : QString();
        const std::optional<QByteArray> disk = read_disk(root, path);
        const std::optional<SnapshotStore::Base> base = store.find ? store.find(path, page) : std::nullopt;
        if (base) {
            file.base_id = base->id;
            file.read_at = base->read_at;
            file.named_unknown = base->named_unknown;
        }
        // The early returns below depend on this, as they leave these numbers in the report.
        _set_lines(written); // as written, until carried over
        // Only a page the instruction names itself can be unknown in this sense. Without a name, a
        // missing text merely leaves the file unchecked, and with the store disabled a name can't
        // be held against the instruction.
        if (store.enabled && !page.isEmpty() && (!base || base->named_unknown)) {
            file.named_unknown = true;
            file.state = State::Conflict;
            file.reason = unknown_page(page);
            return file;
        }
        // Shifts are computed from the base's bytes, so bytes that are not the ones the AI read
        // would give numbers without meaning.
        if (base && base->untrusted) {
            file.state = State::Conflict;
            file.reason = untrusted_base(*base);
            return file;
        }
        if (!base) {
            file.state = State::NotChecked;
            file.reason = store.enabled ? QStringLiteral("no text the AI read holds this file")
                                        : QStringLiteral("what the AI read is not kept");
            // With no text to compare, the lines an instruction expects to find are the one check
            // left, made on the disk at the written numbers.
            _moved_expectations(path, written, disk);
            return file;
        }
        if (!disk) {
            file.state = State::Conflict;
            file.reason = QStringLiteral("the file was deleted since the AI read it");
            return file;
        }
        if (*disk == base->bytes) {
            file.state = State::AsRead;
            // Equal bytes mean the written numbers already fit; only the instruction's own
            // expectations remain to be tested.
            _moved_expectations(path, written, disk);
        } else {
            _carry_over(file, base->bytes, *disk, written);
        }
        // A file already in conflict needs no second reason, and a named page leaves nothing to
        // choose between. `disk` holds a value here because the missing file returned above.
        if (page.isEmpty() && store.others && file.state != State::Conflict)
            _check_other_reads(file, store.others(path, *base), *disk, written);
        return file;
    }

private:
    // Other texts the AI read that hold the file could as well be the one it numbered
    // its lines by: when one of them would put its lines elsewhere, the file conflicts,
    // and the message names them. A "page" id settles it.
    void _check_other_reads(DriftCheck::File& file, const std::vector<SnapshotStore::Base>& others, const QByteArray& disk,
                            const std::vector<qint64>& written)
    {
        // The numbers the chosen text led to, copied before anything is reset, as the measure for
        // the other texts.
        std::vector<qint64> lines;
        for (const std::size_t i : _indices)
            lines.push_back(_report.lines[i]);
        QStringList differing;
        for (const SnapshotStore::Base& other : others) {
            if (other.untrusted)
                continue;
            // Each alternative writes into a report of its own, sized like the real one because
            // results are stored by action position. The real report stays untouched, and
            // mismatches found on the way are thrown away with the scratch one.
            DriftCheck::Report scratch;
            scratch.lines = _report.lines;
            scratch.written_lines.assign(_actions.size(), 0);
            FileCheck alternative(_actions, _indices, scratch);
            DriftCheck::File result;
            result.path = file.path;
            alternative._set_lines(written);
            if (disk == other.bytes)
                result.state = State::AsRead;
            else
                alternative._carry_over(result, other.bytes, disk, written);
            bool same = result.state != State::Conflict;
            for (std::size_t k = 0; same && k < _indices.size(); ++k)
                same = scratch.lines[_indices[k]] == lines[k];
            if (!same)
                differing.append(DriftCheck::text_name(other.id, other.read_at));
        }
        if (differing.isEmpty())
            return;
        differing.prepend(DriftCheck::text_name(file.base_id, file.read_at));
        file.state = State::Conflict;
        file.reason = QStringLiteral("the AI read it in more than one text, and they place its lines differently (%1); "
                                     "name the one it used with \"page\"")
                          .arg(differing.join(QStringLiteral(", ")));
        // The shifted numbers came from a choice of text that has turned out to be open, so they
        // are taken back.
        _set_lines(written);
    }

    // `lines` runs parallel to `_indices`. `written_lines` takes the instruction's own number
    // whatever is passed in, so a later call with shifted lines leaves it as it was.
    void _set_lines(const std::vector<qint64>& lines)
    {
        for (std::size_t k = 0; k < _indices.size(); ++k) {
            _report.lines[_indices[k]] = lines[k];
            _report.written_lines[_indices[k]] = _actions[_indices[k]].line.value;
        }
    }

    void _moved_expectations(const QString& path, const std::vector<qint64>& lines, const std::optional<QByteArray>& disk)
    {
        const bool expectations = std::any_of(_indices.begin(), _indices.end(), [this](std::size_t i) {
            return _actions[i].origin && !_actions[i].origin->expect.empty();
        });
        if (!disk || !expectations)
            return;
        std::vector<Mismatch> found;
        // simulate() adds to `found` as it goes, so the mismatches met before a failing action are
        // kept when it throws.
        try {
            simulate(*disk, _actions, _indices, lines, path, &found);
        } catch (const EngineError&) {
        }
        _report.mismatches_moved.insert(_report.mismatches_moved.end(), found.begin(), found.end());
    }

    void _conflict(DriftCheck::File& file, const QString& reason)
    {
        file.state = State::Conflict;
        file.reason = reason;
    }

    // Where the AI's actions land on disk when the user's changes are `changes`: each
    // one's new number follows from the user's changes above it at that moment. Fills
    // `lines`; returns the AI's own result (its actions on the text it read), and sets
    // `touches` when an action meets a change of the user's. Throws EngineError when
    // the actions do not fit the text.
    QByteArray _place(const QByteArray& base, std::vector<UserChange> changes, const std::vector<qint64>& written,
                      std::vector<qint64>& lines, bool& touches) const
    {
        // `changes` is a copy, so positions that move here do not reach the caller's list, which
        // later readings start from again.
        lines.clear();
        LineSimulation ai(base);
        for (std::size_t k = 0; k < _indices.size(); ++k) {
            const Action& action = _actions[_indices[k]];
            // The line count before and after tells how many lines an action really added, which
            // the user's changes below it must move by.
            const qint64 before = ai.line_count();
            ai.run(action);
            const qint64 added = ai.line_count() - before;
            const qint64 shift = is_create(action) ? _insert(changes, action.line.value - 1, before, added, touches)
                                                   : _remove(changes, action.line.value - 1, touches);
            lines.push_back(written[k] + shift);
        }
        return ai.bytes();
    }

    void _carry_over(DriftCheck::File& file, const QByteArray& base, const QByteArray& disk,
                     const std::vector<qint64>& written)
    {
        const std::vector<LineMerge::Hunk> hunks = LineMerge::diff(base, disk);
        std::vector<UserChange> changes;
        for (const LineMerge::Hunk& hunk : hunks) {
            changes.push_back({hunk.old_begin, hunk.old_end - hunk.old_begin, hunk.new_end - hunk.new_begin});
            file.user_lines.push_back({hunk.new_begin + 1, hunk.new_end});
        }
        // With such breaks a written number may point at another line than the merge's count does,
        // so a shift would prove nothing. The user's lines are recorded before this, so that the
        // conflict can still name them.
        if (has_other_line_breaks(base) || has_other_line_breaks(disk)) {
            _conflict(file, QStringLiteral("its lines break at characters other than LF and CR LF, which the merge "
                                           "does not count"));
            return;
        }
        std::vector<qint64> lines;
        QByteArray theirs;
        bool touches = false;
        try {
            theirs = _place(base, changes, written, lines, touches);
        } catch (const EngineError& error) {
            _conflict(file, QStringLiteral("the instructions do not fit the text the AI read: %1").arg(error.message()));
            return;
        }
        // Both tests must pass. A merge result alone does not settle an action that falls inside a
        // change of the user's or inserts at the same place as one.
        const std::optional<QByteArray> merged = LineMerge::merge(base, disk, theirs);
        if (!merged || touches) {
            _conflict(file, QStringLiteral("the AI changes lines that were changed since it read the file"));
            return;
        }
        std::vector<Mismatch> found;
        try {
            // The shifted numbers are proved by a second route: the actions run on the disk text
            // at their new lines must give the merge's bytes exactly. An action that fails there
            // is as much a conflict as a different result.
            if (simulate(disk, _actions, _indices, lines, file.path, &found) != *merged) {
                _conflict(file, QStringLiteral("the AI's lines cannot be placed with certainty"));
                return;
            }
        } catch (const EngineError&) {
            _conflict(file, QStringLiteral("the AI's lines cannot be placed with certainty"));
            return;
        }
        if (!_every_reading_agrees(base, disk, hunks, changes, written, *merged)) {
            _conflict(file, QStringLiteral("lines the AI changes were copied or removed next to themselves since it read "
                                           "the file, so which copy it means cannot be told"));
            return;
        }
        // Mismatches are passed on only now, after every test, so that a refused placement adds
        // none to the report.
        _report.mismatches_moved.insert(_report.mismatches_moved.end(), found.begin(), found.end());
        _set_lines(lines);
        for (std::size_t k = 0; k < lines.size(); ++k) {
            const qint64 shift = lines[k] - written[k];
            // The first action sets both bounds. Starting from 0 would turn shifts of 2 and 5 into
            // "0 to 5".
            file.min_shift = k == 0 ? shift : std::min(file.min_shift, shift);
            file.max_shift = k == 0 ? shift : std::max(file.max_shift, shift);
        }
        // Kept means that the user did change the file, yet no action moves: the changes lie
        // below, or those above leave the line count as it was.
        file.state = file.min_shift == 0 && file.max_shift == 0 ? State::Kept : State::Moved;
    }

    // A user's insertion or removal that the lines beside it repeat (a copy pasted next
    // to its original) could stand anywhere within its slide: the diff picked one
    // place. The AI's lines are certain only when every place gives the same result.
    bool _every_reading_agrees(const QByteArray& base, const QByteArray& disk, const std::vector<LineMerge::Hunk>& hunks,
                               const std::vector<UserChange>& changes, const std::vector<qint64>& written,
                               const QByteArray& merged) const
    {
        // Counted over all slides together. Each reading replays the actions on both texts, so the
        // number is bounded, and going over it is treated as disagreement rather than as
        // certainty.
        constexpr int MOST_READINGS = 64;
        int readings = 0;
        for (const LineMerge::Slide& slide : LineMerge::slides(base, disk, hunks)) {
            const std::size_t index = slide.hunk;
            const qint64 length = changes[index].old_lines;
            // The whole removed stretch must fit in the slide. An insertion has length 0, so a
            // slide from 4 to 5 gives the places 4 and 5; the one the diff picked was tested
            // already and is skipped.
            for (qint64 place = slide.first; place + length <= slide.last; ++place) {
                if (place == changes[index].pos)
                    continue;
                if (++readings > MOST_READINGS)
                    return false;
                // One change moves at a time, while the others stay where the diff put them.
                std::vector<UserChange> other = changes;
                other[index].pos = place;
                std::vector<qint64> lines;
                bool touches = false;
                try {
                    _place(base, other, written, lines, touches);
                    if (touches || simulate(disk, _actions, _indices, lines, QString(), nullptr) != merged)
                        return false;
                } catch (const EngineError&) {
                    return false;
                }
            }
        }
        return true;
    }

    // An insertion of `added` lines before line `at` (from 0) of a text of `count`
    // lines; at the end when `at` lies beyond it.
    static qint64 _insert(std::vector<UserChange>& changes, qint64 at, qint64 count, qint64 added, bool& touches)
    {
        at = std::min(at, count);
        qint64 shift = 0;
        for (UserChange& change : changes) {
            const bool same_place = change.old_lines == 0 && change.pos == at;
            if (same_place || (change.pos < at && at < change.pos + change.old_lines))
                touches = true;
            // Changes that end at or above the insertion push its place on disk by the lines they
            // gained or lost. The others lie below in the AI's text, so they move down by what the
            // AI added.
            if (!same_place && change.pos + change.old_lines <= at)
                shift += change.new_lines - change.old_lines;
            else
                change.pos += added;
        }
        return shift;
    }

    static qint64 _remove(std::vector<UserChange>& changes, qint64 at, bool& touches)
    {
        qint64 shift = 0;
        for (UserChange& change : changes) {
            if (change.pos <= at && at < change.pos + change.old_lines)
                touches = true;
            if (change.pos + change.old_lines <= at)
                shift += change.new_lines - change.old_lines;
            else if (change.pos > at)
                change.pos -= 1;
        }
        return shift;
    }

    const ActionList& _actions;
    std::vector<std::size_t> _indices;
    DriftCheck::Report& _report;
};

// Checks the delete of a whole file. Such an action has no lines to shift, so unlike in FileCheck
// any difference between the text read and the disk is a conflict.
DriftCheck::File check_delete(const Action& action, const QString& path, const QString& root, const DriftCheck::Bases& store)
{
    DriftCheck::File file;
    file.path = path;
    const QString page = action.origin ? QString::fromStdString(action.origin->page) : QString();
    const std::optional<SnapshotStore::Base> base = store.find ? store.find(path, page) : std::nullopt;
    const std::optional<QByteArray> disk = read_disk(root, path);
    if (store.enabled && !page.isEmpty() && !base) {
        file.named_unknown = true;
        file.state = State::Conflict;
        file.reason = unknown_page(page);
        return file;
    }
    if (!base) {
        file.state = State::NotChecked;
        file.reason = store.enabled ? QStringLiteral("no text the AI read holds this file")
                                    : QStringLiteral("what the AI read is not kept");
        return file;
    }
    file.base_id = base->id;
    file.read_at = base->read_at;
    file.named_unknown = base->named_unknown;
    if (base->named_unknown || base->untrusted) {
        file.state = State::Conflict;
        file.reason = base->untrusted ? untrusted_base(*base) : unknown_page(page);
        return file;
    }
    if (!disk || *disk == base->bytes) {
        file.state = State::AsRead; // a missing file fails the run with its own message
        return file;
    }
    file.state = State::Conflict;
    file.reason = QStringLiteral("the file changed since the AI read it: deleting it would lose those changes");
    // The differences are listed only so that the message can name the user's lines.
    for (const LineMerge::Hunk& hunk : LineMerge::diff(base->bytes, *disk))
        file.user_lines.push_back({hunk.new_begin + 1, hunk.new_end});
    return file;
}

} // namespace

// Returns a copy with the report's numbers put in. `lines` must come from a check of this same
// list, as entries are matched by position; an action without a line, or past the end of `lines`,
// stays as it is.
ActionList DriftCheck::Report::moved(const ActionList& actions) const
{
    ActionList moved = actions;
    for (std::size_t i = 0; i < moved.size() && i < lines.size(); ++i) {
        if (moved[i].line.present())
            moved[i].line.value = lines[i];
    }
    return moved;
}

bool DriftCheck::Report::moves_lines(const ActionList& actions) const
{
    for (std::size_t i = 0; i < actions.size() && i < lines.size(); ++i) {
        if (actions[i].line.present() && actions[i].line.value != lines[i])
            return true;
    }
    return false;
}

bool DriftCheck::Report::has_conflicts() const
{
    return std::any_of(files.begin(), files.end(), [](const File& file) { return file.state == State::Conflict; });
}

bool DriftCheck::Report::has_moves() const
{
    return std::any_of(files.begin(), files.end(), [](const File& file) { return file.state == State::Moved; });
}

// `path` must be in the normalized form that check() stores. The pointer leads into `files` and
// holds only until that vector changes; null means that the file was not checked.
const DriftCheck::File* DriftCheck::Report::file(const QString& path) const
{
    for (const File& entry : files) {
        if (entry.path == path)
            return &entry;
    }
    return nullptr;
}

DriftCheck::Report DriftCheck::check(const ActionList& actions, const QString& project_root, const SnapshotStore* store)
{
    Bases bases;
    if (store) {
        // The lambdas keep the bare store pointer, which is enough because `bases` ends with this
        // call. Without a store `find` stays empty, and no base is found for any file.
        bases.find = [store](const QString& path, const QString& page) { return store->base_for(path, page); };
        bases.enabled = store->enabled();
        // Texts read since the last run (or the newest one only, before any) could each
        // be the AI's: an earlier answer was written against what it read before.
        const QDateTime since = last_run_at(project_root);
        bases.others = [store, since](const QString& path, const SnapshotStore::Base& base) {
            return store->other_reads(path, base, since);
        };
    }
    return check(actions, project_root, bases);
}

DriftCheck::Report DriftCheck::check(const ActionList& actions, const QString& project_root, const Bases& store)
{
    Report report;
    report.lines.reserve(actions.size());
    // Each entry starts as the action's own number, so actions that no check takes up keep it.
    for (const Action& action : actions)
        report.lines.push_back(action.line.value);
    // The 0 stays for actions that are not among the line actions gathered below.
    report.written_lines.assign(actions.size(), 0);
    // The line actions of each file, and the files that whole-file or folder actions
    // touch: their lines are the instructions' own, not the text the AI read.
    std::vector<QString> order;
    // A map walks its paths in sorted order; `order` keeps the files in the order the actions
    // first name them.
    std::map<QString, std::vector<std::size_t>> line_actions;
    std::set<QString> made;
    std::vector<std::size_t> deletes;
    ProjectPath::Normalizer normalize;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const Action& action = actions[i];
        // An incomplete action is passed over here and keeps its own number.
        if (!action.is_object || !action.path.present() || !action.mode.present() || !action.operation.present())
            continue;
        const QString& path = normalize(action.path.value);
        if (is_line_action(action)) {
            if (!action.line.present() || (action.operation.value != "create" && action.operation.value != "delete"))
                continue;
            auto [entry, added] = line_actions.try_emplace(path);
            if (added)
                order.push_back(path);
            entry->second.push_back(i);
            continue;
        }
        // A delete after an earlier action on the same path would remove what the instructions
        // themselves made or edited, so there is nothing of the user's to compare. Only the first
        // whole-file action on a path can get here, as the path goes into `made` right after.
        if (action.mode.value == "file" && action.operation.value == "delete" && !made.contains(path) &&
            !line_actions.contains(path))
            deletes.push_back(i);
        made.insert(path);
    }
    for (const QString& path : order) {
        // `made` is complete by now, so a whole-file action counts whether it stands before or
        // after the line actions. Deleting a file, creating it anew and then editing its lines
        // gives a Made entry for the lines and still a check of the delete.
        if (made.contains(path)) {
            File file;
            file.path = path;
            file.state = State::Made;
            report.files.push_back(file);
            for (const std::size_t i : line_actions[path])
                report.written_lines[i] = actions[i].line.value;
            continue;
        }
        report.files.push_back(FileCheck(actions, line_actions[path], report).run(path, project_root, store));
    }
    // These entries follow all the line-edited files, so `files` is not in the order of the
    // actions.
    for (const std::size_t i : deletes)
        report.files.push_back(check_delete(actions[i], normalized(actions[i]), project_root, store));
    return report;
}

// Tests the expected lines on the disk as it stands and at the written numbers, with no stored
// text involved. Mismatches found before an action fails are still returned.
std::vector<DriftCheck::Mismatch> DriftCheck::expectations(const ActionList& actions, const QString& project_root)
{
    std::vector<QString> order;
    std::map<QString, std::vector<std::size_t>> line_actions;
    ProjectPath::Normalizer normalize;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const Action& action = actions[i];
        if (action.is_object && action.path.present() && action.mode.present() && is_line_action(action) &&
            action.line.present() && action.operation.present()) {
            auto [entry, added] = line_actions.try_emplace(normalize(action.path.value));
            if (added)
                order.push_back(entry->first);
            entry->second.push_back(i);
        }
    }
    std::vector<Mismatch> found;
    for (const QString& path : order) {
        const std::vector<std::size_t>& indices = line_actions[path];
        // Files without any expected line are not even read.
        if (std::none_of(indices.begin(), indices.end(),
                         [&actions](std::size_t i) { return actions[i].origin && !actions[i].origin->expect.empty(); }))
            continue;
        const std::optional<QByteArray> disk = read_disk(project_root, path);
        if (!disk)
            continue;
        std::vector<qint64> lines;
        for (const std::size_t i : indices)
            lines.push_back(actions[i].line.value);
        try {
            simulate(*disk, actions, indices, lines, path, &found);
        } catch (const EngineError&) {
            // The run fails at that action and says so then.
        }
    }
    return found;
}

void DriftCheck::find_failures(Report& report, const ActionList& actions, const QString& project_root)
{
    // A line beyond a file's end fails the run at that action, after the ones before it
    // ran: the preview says so first. Files the instructions make or delete whole are
    // left to the run.
    report.failures.clear();
    std::vector<QString> order;
    std::map<QString, std::vector<std::size_t>> line_actions;
    std::set<QString> made;
    ProjectPath::Normalizer normalize;
    // Replays at `report.lines`, so the report must come from check() on this same list.
    for (std::size_t i = 0; i < actions.size() && i < report.lines.size(); ++i) {
        const Action& action = actions[i];
        if (!action.is_object || !action.path.present() || !action.mode.present() || !action.operation.present())
            continue;
        const QString& path = normalize(action.path.value);
        if (!is_line_action(action)) {
            made.insert(path);
            continue;
        }
        if (!action.line.present() || (action.operation.value != "create" && action.operation.value != "delete"))
            continue;
        auto [entry, added] = line_actions.try_emplace(path);
        if (added)
            order.push_back(path);
        entry->second.push_back(i);
    }
    for (const QString& path : order) {
        if (made.contains(path))
            continue;
        const std::optional<QByteArray> disk = read_disk(project_root, path);
        if (!disk)
            continue;
        try {
            LineSimulation copy(*disk);
            for (const std::size_t i : line_actions[path]) {
                // The inner try knows which action failed. The replay of this file stops there,
                // since later actions would run on a text the real run never reaches; the other
                // files are still tried.
                try {
                    copy.run(actions[i], report.lines[i]);
                } catch (const EngineError& error) {
                    // The common case in a few words: a line past the end.
                    const qint64 line = report.lines[i];
                    const qint64 count = copy.line_count();
                    const bool create = actions[i].operation.value == "create";
                    report.failures.emplace(
                        i, line > count + (create ? 1 : 0)
                               ? QStringLiteral("%1 has %2 %3, no line %4.")
                                     .arg(path)
                                     .arg(count)
                                     .arg(count == 1 ? QStringLiteral("line") : QStringLiteral("lines"))
                                     .arg(line)
                               : error.message());
                    break;
                }
            }
        } catch (const EngineError&) {
            // No copy to try on: the run finds out.
        }
    }
}

QString DriftCheck::text_name(const QString& id, const QDateTime& read_at)
{
    // A text without a reading time is named by its id alone.
    if (read_at.isNull())
        return QStringLiteral("text %1").arg(id);
    return QStringLiteral("text %1 read at %2").arg(id, read_at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

QString DriftCheck::describe(const std::vector<Range>& ranges)
{
    QStringList parts;
    qint64 count = 0;
    for (const Range& range : ranges) {
        if (range.last < range.first) {
            parts.append(range.first <= 1 ? QStringLiteral("at the top (removed)")
                                          : QStringLiteral("after line %1 (removed)").arg(range.first - 1));
            continue;
        }
        count += range.last - range.first + 1;
        parts.append(range.first == range.last ? QString::number(range.first)
                                               : QStringLiteral("%1-%2").arg(range.first).arg(range.last));
    }
    const QString lines = parts.join(QStringLiteral(", "));
    if (count == 0)
        return lines;
    return (count == 1 ? QStringLiteral("line ") : QStringLiteral("lines ")) + lines;
}

QString DriftCheck::conflict_sentence(const File& file)
{
    // What one side did to its lines: "changed lines 2-3", and for the empty range that
    // removed or added lines leave, "removed lines after line 3".
    const auto said = [](const std::vector<Range>& ranges, const QString& changed_word, const QString& empty_word) {
        // Full and empty ranges are split because they need different verbs; the full ones come
        // first, whatever their order in the file.
        std::vector<Range> changed;
        QStringList empty;
        for (const Range& range : ranges) {
            if (range.last >= range.first) {
                changed.push_back(range);
                continue;
            }
            const QString where =
                range.first <= 1 ? QStringLiteral("at the top") : QStringLiteral("after line %1").arg(range.first - 1);
            empty.append(QStringLiteral("%1 lines %2").arg(empty_word, where));
        }
        QStringList parts;
        if (!changed.empty())
            parts.append(changed_word + describe(changed));
        return parts + empty;
    };
    const QStringList done = said(file.user_lines, QStringLiteral("changed "), QStringLiteral("removed"));
    const QStringList ai = said(file.ai_lines, QStringLiteral("changes its "), QStringLiteral("adds"));
    // With no ranges to name, the sentence falls back to the file as a whole.
    const QString user = done.isEmpty() ? QStringLiteral("changed the file") : done.join(QStringLiteral(" and "));
    if (ai.isEmpty())
        return QStringLiteral("You %1 since the AI read it.").arg(user);
    return QStringLiteral("You %1 since the AI read it; the AI %2.").arg(user, ai.join(QStringLiteral(" and ")));
}

QString DriftCheck::describe_shift(const File& file)
{
    // Negative numbers bring their own sign and 0 gets none, so shifts from 0 to 3 read "0 to +3".
    const auto signed_number = [](qint64 n) { return n > 0 ? QStringLiteral("+%1").arg(n) : QString::number(n); };
    if (file.min_shift == file.max_shift)
        return signed_number(file.min_shift);
    return QStringLiteral("%1 to %2").arg(signed_number(file.min_shift), signed_number(file.max_shift));
}
