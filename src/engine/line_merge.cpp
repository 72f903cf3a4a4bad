#include "engine/line_merge.h"

#include "engine/engine_error.h"

#include <git2.h>

#include <QString>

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

} // namespace

std::vector<LineMerge::Hunk> LineMerge::diff(QByteArrayView old_text, QByteArrayView new_text)
{
    ensure_libgit2();
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.context_lines = 0;
    options.interhunk_lines = 0;
    // Texts with a zero byte are still texts here: the combined code text shares them.
    options.flags = GIT_DIFF_FORCE_TEXT;
    git_patch* patch = nullptr;
    if (git_patch_from_buffers(&patch, old_text.isEmpty() ? "" : old_text.data(), size_t(old_text.size()), nullptr,
                               new_text.isEmpty() ? "" : new_text.data(), size_t(new_text.size()), nullptr,
                               &options) != 0)
        fail("Comparing the texts");
    std::vector<Hunk> hunks;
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

std::optional<QByteArray> LineMerge::merge(QByteArrayView base, QByteArrayView ours, QByteArrayView theirs)
{
    ensure_libgit2();
    const auto input = [](QByteArrayView text) {
        git_merge_file_input file = GIT_MERGE_FILE_INPUT_INIT;
        file.ptr = text.isEmpty() ? "" : text.data(); // no pointer would mean no such side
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
