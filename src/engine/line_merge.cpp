#include "engine/line_merge.h"

#include "engine/engine_error.h"

#include <git2.h>

#include <QString>

#include <algorithm>

namespace {

// libgit2 is set up once for the process and kept: it holds nothing per call.
void ensure_libgit2()
{
    static const int once = git_libgit2_init();
    (void)once;
}

[[noreturn]] void fail(const char* what)
{
    const git_error* error = git_error_last();
    throw EngineError(QStringLiteral("%1 failed: %2")
                          .arg(QLatin1String(what), error && error->message ? QString::fromUtf8(error->message)
                                                                           : QStringLiteral("unknown error")));
}

// Where each line starts, and one past the end: line i is [starts[i], starts[i + 1]).
std::vector<qsizetype> line_starts(QByteArrayView text)
{
    std::vector<qsizetype> starts{0};
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype end = text.indexOf('\n', at);
        at = end < 0 ? text.size() : end + 1;
        starts.push_back(at);
    }
    return starts;
}

struct Lines
{
    QByteArrayView text;
    std::vector<qsizetype> starts;

    explicit Lines(QByteArrayView bytes) : text(bytes), starts(line_starts(bytes)) {}
    qsizetype count() const { return qsizetype(starts.size()) - 1; }
    QByteArrayView line(qsizetype i) const { return text.sliced(starts[size_t(i)], starts[size_t(i) + 1] - starts[size_t(i)]); }
    // Lines [begin, end) as one stretch of bytes.
    QByteArrayView span(qsizetype begin, qsizetype end) const
    {
        return text.sliced(starts[size_t(begin)], starts[size_t(end)] - starts[size_t(begin)]);
    }
};

const char* pointer(QByteArrayView bytes)
{
    return bytes.isEmpty() ? "" : bytes.data(); // no pointer would mean no such side to libgit2
}

// git's diff of two stretches, without context.
std::vector<LineMerge::Hunk> git_diff(QByteArrayView old_text, QByteArrayView new_text)
{
    ensure_libgit2();
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.context_lines = 0;
    options.interhunk_lines = 0;
    // Texts with a zero byte are still texts here: the combined code text shares them.
    options.flags = GIT_DIFF_FORCE_TEXT;
    git_patch* patch = nullptr;
    if (git_patch_from_buffers(&patch, pointer(old_text), size_t(old_text.size()), nullptr, pointer(new_text),
                               size_t(new_text.size()), nullptr, &options) != 0)
        fail("Comparing the texts");
    std::vector<LineMerge::Hunk> hunks;
    const size_t count = git_patch_num_hunks(patch);
    for (size_t i = 0; i < count; ++i) {
        const git_diff_hunk* hunk = nullptr;
        size_t lines = 0;
        if (git_patch_get_hunk(&hunk, &lines, patch, i) != 0) {
            git_patch_free(patch);
            fail("Reading a change");
        }
        // Unified diffs number lines from 1 and give an empty side the line before it.
        const qsizetype old_begin = hunk->old_lines == 0 ? hunk->old_start : hunk->old_start - 1;
        const qsizetype new_begin = hunk->new_lines == 0 ? hunk->new_start : hunk->new_start - 1;
        hunks.push_back({old_begin, old_begin + hunk->old_lines, new_begin, new_begin + hunk->new_lines});
    }
    git_patch_free(patch);
    return hunks;
}

// The diff of two texts split into lines. The lines both begin and end with are left
// out of git's work: a user's edits are few, and git's diff costs far more than its
// share of a long file (7 ms for 10,000 lines, 0.1 ms for 1,000).
std::vector<LineMerge::Hunk> diff_lines(const Lines& old_lines, const Lines& new_lines)
{
    qsizetype prefix = 0;
    const qsizetype shorter = std::min(old_lines.count(), new_lines.count());
    while (prefix < shorter && old_lines.line(prefix) == new_lines.line(prefix))
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix &&
           old_lines.line(old_lines.count() - 1 - suffix) == new_lines.line(new_lines.count() - 1 - suffix))
        ++suffix;
    const qsizetype old_end = old_lines.count() - suffix;
    const qsizetype new_end = new_lines.count() - suffix;
    if (prefix == old_end && prefix == new_end)
        return {};
    if (prefix == old_end || prefix == new_end)
        return {{prefix, old_end, prefix, new_end}};
    std::vector<LineMerge::Hunk> hunks = git_diff(old_lines.span(prefix, old_end), new_lines.span(prefix, new_end));
    for (LineMerge::Hunk& hunk : hunks) {
        hunk.old_begin += prefix;
        hunk.old_end += prefix;
        hunk.new_begin += prefix;
        hunk.new_end += prefix;
    }
    return hunks;
}

// Where line `base_line` of the base stands in a side, `hunks` being that side's
// changes: a line no hunk touches moves by what the hunks before it added.
qsizetype side_line(const std::vector<LineMerge::Hunk>& hunks, qsizetype base_line)
{
    qsizetype shift = 0;
    for (const LineMerge::Hunk& hunk : hunks) {
        if (hunk.old_end > base_line || (hunk.old_begin == hunk.old_end && hunk.old_begin == base_line))
            break;
        shift += (hunk.new_end - hunk.new_begin) - (hunk.old_end - hunk.old_begin);
    }
    return base_line + shift;
}

std::optional<QByteArray> git_merge(QByteArrayView base, QByteArrayView ours, QByteArrayView theirs)
{
    ensure_libgit2();
    const auto input = [](QByteArrayView text) {
        git_merge_file_input file = GIT_MERGE_FILE_INPUT_INIT;
        file.ptr = pointer(text);
        file.size = size_t(text.size());
        return file;
    };
    const git_merge_file_input ancestor = input(base);
    const git_merge_file_input mine = input(ours);
    const git_merge_file_input other = input(theirs);
    git_merge_file_options options = GIT_MERGE_FILE_OPTIONS_INIT;
    git_merge_file_result result{};
    if (git_merge_file(&result, &ancestor, &mine, &other, &options) != 0)
        fail("Merging the texts");
    std::optional<QByteArray> merged;
    if (result.automergeable)
        merged = QByteArray(result.ptr, qsizetype(result.len));
    git_merge_file_result_free(&result);
    return merged;
}

} // namespace

std::vector<LineMerge::Hunk> LineMerge::diff(QByteArrayView old_text, QByteArrayView new_text)
{
    return diff_lines(Lines(old_text), Lines(new_text));
}

// An insertion slides over the lines of the new text that repeat its own at its ends;
// a removal over those of the old text. Neither slides into the next hunk.
std::vector<LineMerge::Slide> LineMerge::slides(QByteArrayView old_text, QByteArrayView new_text,
                                                const std::vector<Hunk>& hunks)
{
    const Lines old_lines(old_text);
    const Lines new_lines(new_text);
    std::vector<Slide> found;
    for (std::size_t i = 0; i < hunks.size(); ++i) {
        const Hunk& hunk = hunks[i];
        const bool inserts = hunk.old_begin == hunk.old_end && hunk.new_end > hunk.new_begin;
        const bool removes = hunk.new_begin == hunk.new_end && hunk.old_end > hunk.old_begin;
        if (!inserts && !removes)
            continue;
        const Lines& lines = inserts ? new_lines : old_lines;
        const qsizetype begin = inserts ? hunk.new_begin : hunk.old_begin;
        const qsizetype end = inserts ? hunk.new_end : hunk.old_end;
        // How far it may go before it meets the hunk before or after it, in those lines.
        const qsizetype floor = i == 0 ? 0 : (inserts ? hunks[i - 1].new_end : hunks[i - 1].old_end);
        const qsizetype ceiling =
            i + 1 == hunks.size() ? lines.count() : (inserts ? hunks[i + 1].new_begin : hunks[i + 1].old_begin);
        qsizetype up = 0;
        while (begin - 1 - up >= floor && lines.line(begin - 1 - up) == lines.line(end - 1 - up))
            ++up;
        qsizetype down = 0;
        while (end + down < ceiling && lines.line(begin + down) == lines.line(end + down))
            ++down;
        if (up == 0 && down == 0)
            continue;
        found.push_back(inserts ? Slide{i, hunk.old_begin - up, hunk.old_begin + down}
                                : Slide{i, hunk.old_begin - up, hunk.old_end + down});
    }
    return found;
}

// git merges the stretches where either side changed something, each with a margin of
// lines neither side touched; between them the base stands as it is. Stretches set
// apart by unchanged lines merge independently in a three-way merge, so the result is
// git's, at the cost of the changed stretches alone.
std::optional<QByteArray> LineMerge::merge(QByteArrayView base, QByteArrayView ours, QByteArrayView theirs)
{
    constexpr qsizetype MARGIN = 3;
    const Lines base_lines(base);
    const Lines our_lines(ours);
    const Lines their_lines(theirs);
    const std::vector<Hunk> mine = diff_lines(base_lines, our_lines);
    const std::vector<Hunk> other = diff_lines(base_lines, their_lines);
    // The changed stretches of the base, widened by the margin and joined where they meet.
    std::vector<std::pair<qsizetype, qsizetype>> windows;
    for (const std::vector<Hunk>* side : {&mine, &other}) {
        for (const Hunk& hunk : *side)
            windows.emplace_back(std::max<qsizetype>(0, hunk.old_begin - MARGIN),
                                 std::min(base_lines.count(), hunk.old_end + MARGIN));
    }
    std::sort(windows.begin(), windows.end());
    std::vector<std::pair<qsizetype, qsizetype>> joined;
    for (const auto& window : windows) {
        if (!joined.empty() && window.first <= joined.back().second)
            joined.back().second = std::max(joined.back().second, window.second);
        else
            joined.push_back(window);
    }
    QByteArray merged;
    merged.reserve(std::max(ours.size(), theirs.size()));
    qsizetype at = 0;
    for (const auto& [begin, end] : joined) {
        merged.append(base_lines.span(at, begin));
        const std::optional<QByteArray> part =
            git_merge(base_lines.span(begin, end),
                      our_lines.span(side_line(mine, begin), end == base_lines.count() ? our_lines.count() : side_line(mine, end)),
                      their_lines.span(side_line(other, begin),
                                       end == base_lines.count() ? their_lines.count() : side_line(other, end)));
        if (!part)
            return std::nullopt;
        merged.append(*part);
        at = end;
    }
    merged.append(base_lines.span(at, base_lines.count()));
    return merged;
}
