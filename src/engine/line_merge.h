#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <vector>

// Line diffs and three-way merges of texts, by libgit2 (git's own xdiff): lines end at
// LF, and a CR before it belongs to the line.
class LineMerge
{
public:
    // Lines [old_begin, old_end) of the old text became lines [new_begin, new_end) of
    // the new one, counted from 0. An insertion has old_begin == old_end: the new lines
    // stand before old line old_begin.
    struct Hunk
    {
        qsizetype old_begin = 0;
        qsizetype old_end = 0;
        qsizetype new_begin = 0;
        qsizetype new_end = 0;
    };

    // The changes from `old_text` to `new_text`, in order, without context.
    static std::vector<Hunk> diff(QByteArrayView old_text, QByteArrayView new_text);

    // Where the diff of `old_text` to `new_text` could as well have put its insertions
    // and removals: an inserted or removed stretch that the lines next to it repeat
    // (a copy pasted beside its original) slides over them. For each hunk that can
    // slide, the stretch of the old text it could stand anywhere in, [first, last]
    // as places between lines (0 before the first line); none for hunks that cannot.
    struct Slide
    {
        std::size_t hunk = 0; // which of `hunks`
        qsizetype first = 0;
        qsizetype last = 0;
    };
    static std::vector<Slide> slides(QByteArrayView old_text, QByteArrayView new_text, const std::vector<Hunk>& hunks);

    // `base` with the changes of both sides; nothing when they touch the same lines,
    // are next to each other, or insert at the same place.
    static std::optional<QByteArray> merge(QByteArrayView base, QByteArrayView ours, QByteArrayView theirs);
};
