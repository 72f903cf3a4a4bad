/*
 * Measures a UTF-8 text and puts the figures into words. of() does the measuring: totals for the
 * whole text first, then one entry for each section that has a path, sorted by characters. The
 * formatting methods read only those stored fields, so they can be called in any order once of()
 * has returned.
 */
#include "sharing/text_size.h"

#include <QLocale>

#include <algorithm>

namespace {

QString number(qint64 value)
{
    // The locale is fixed, so 412000 reads "412,000" whatever the system's language.
    return QLocale(QLocale::English).toString(value);
}

QString plural(qint64 count, const char* one, const char* many)
{
    return number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}

} // namespace

qint64 TextSize::characters_in(QByteArrayView utf8)
{
    qint64 count = 0;
    // A continuation byte has the form 10xxxxxx; counting the others counts each code point once.
    // "é" is C3 A9 and adds 1. Validity is not checked.
    for (const char c : utf8)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

qint64 TextSize::estimate_tokens(QByteArrayView utf8)
{
    qint64 ascii = 0;
    qint64 other = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            ++ascii;
        else if ((byte & 0xC0) != 0x80)
            ++other;
    }
    // Dividing by 3.5 is multiplying by 2/7, and the 6 rounds up without floating point: 7 ASCII
    // characters give 20 / 7 = 2, 8 give 22 / 7 = 3.
    return (ascii * 2 + 6) / 7 + other; // ascii / 3.5, rounded up
}

// A section's lines are its file's: the header line is not one of them.
TextSize TextSize::of(QByteArrayView text, std::size_t part_chars)
{
    const std::string_view view(text.data(), std::size_t(text.size()));
    TextSize size;
    size.characters = characters_in(text);
    // Text after the last newline counts as a line even when empty, so "a\n" has 2 lines here.
    size.lines = text.isEmpty() ? 0 : text.count('\n') + 1;
    size.tokens = estimate_tokens(text);
    size.parts = text.isEmpty() ? 0 : int(PageLayout::of(view, part_chars)->count());
    for (const PageLayout::Section& section : PageLayout::sections(view)) {
        if (section.path.empty())
            continue;
        const QByteArrayView bytes = text.sliced(qsizetype(section.begin), qsizetype(section.end - section.begin));
        size.files.push_back({QString::fromStdString(section.path), characters_in(bytes), bytes.count('\n'),
                              estimate_tokens(bytes)});
    }
    // Stable, so files of equal size keep their order on the page.
    std::stable_sort(size.files.begin(), size.files.end(),
                     [](const File& a, const File& b) { return a.characters > b.characters; });
    return size;
}

QString TextSize::amount() const
{
    return QStringLiteral("%1, \u2248 %2, %3")
        .arg(plural(characters, "character", "characters"), plural(tokens, "token", "tokens"),
             plural(parts, "part", "parts"));
}

QString TextSize::summary() const
{
    return amount() + QStringLiteral(" on the page");
}

QString TextSize::over_budget(qint64 budget) const
{
    // A text of exactly the budget is still within it.
    if (characters <= budget)
        return {};
    QStringList largest;
    // Taking the first five relies on the order of() left.
    for (std::size_t i = 0; i < files.size() && i < 5; ++i)
        largest.append(QStringLiteral("%1 (%2)").arg(files[i].path, number(files[i].characters)));
    QString warning = QStringLiteral("Most assistants will not read all of this in one conversation: it is over your "
                                     "budget of %1 characters.").arg(number(budget));
    if (!largest.isEmpty())
        warning += QStringLiteral(" The largest shared files: %1.").arg(largest.join(QStringLiteral(", ")));
    return warning;
}

QString TextSize::table() const
{
    // Numbers are padded on the left to line up; the ≈ sign counts towards its column's 10. The
    // name is filled in last, so a "%1" inside a path stays as it is.
    const auto row = [](qint64 chars, qint64 rows, qint64 estimate, const QString& name) {
        return QStringLiteral("%1 %2 %3 %4\n")
            .arg(number(chars), 12)
            .arg(number(rows), 9)
            .arg(QStringLiteral("\u2248") + number(estimate), 10)
            .arg(name);
    };
    QString text = QStringLiteral("%1 %2 %3 %4\n").arg(QStringLiteral("characters"), 12).arg(QStringLiteral("lines"), 9)
                       .arg(QStringLiteral("tokens"), 10).arg(QStringLiteral("file"));
    for (const File& file : files)
        text += row(file.characters, file.lines, file.tokens, file.path);
    text += row(characters, lines, tokens, QStringLiteral("total (%1)").arg(plural(parts, "part", "parts")));
    return text;
}
