#pragma once

#include "engine/page_layout.h"

#include <QByteArrayView>
#include <QString>

#include <vector>

// How big a combined code text is for a reader: its characters (code points), an
// estimate of its tokens, the parts the service serves it in, and the same for each
// shared file's section, largest first.
//
// Tokens are estimated, not counted: an ASCII character is 1/3.5 of a token and any
// other character a whole one. Against a widely used BPE tokenizer (OpenAI's o200k)
// on combined texts of C++ code that comes within about 10% either way.
class TextSize
{
public:
    struct File
    {
        QString path;
        qint64 characters = 0;
        qint64 lines = 0;
        qint64 tokens = 0;
    };

    // Over this many characters, most assistants will not read a text whole in one
    // conversation; the user may set another budget.
    static constexpr qint64 DEFAULT_BUDGET = 400'000;

    static TextSize of(QByteArrayView text, std::size_t part_chars = PageLayout::DEFAULT_PART_CHARS);
    static qint64 estimate_tokens(QByteArrayView utf8);
    // Characters (code points) of UTF-8 bytes.
    static qint64 characters_in(QByteArrayView utf8);

    // "412,000 characters, ≈ 103,000 tokens, 9 parts on the page"
    QString summary() const;
    // The same without where: "962 characters, ≈ 240 tokens, 3 parts".
    QString amount() const;
    // What to tell the user when the text is over `budget` characters (naming the five
    // largest files); empty otherwise.
    QString over_budget(qint64 budget) const;
    // Per file, as "characters lines ≈tokens path", largest first, then the total;
    // what `zozir pack --stats` prints.
    QString table() const;

    qint64 characters = 0;
    qint64 lines = 0;
    qint64 tokens = 0;
    int parts = 0;
    std::vector<File> files; // largest first
};
