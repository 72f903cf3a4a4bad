#include "engine/instruction_answer.h"

#include "engine/engine_error.h"
#include "engine/instruction_file.h"
#include "engine/json_text.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace {

using Json = nlohmann::ordered_json;

// Whether a text is an array of objects, found without building it: a 5 MB answer
// is looked at in a few milliseconds, and the load parses the one found.
class ShapeCheck : public nlohmann::json_sax<Json>
{
public:
    bool null() override { return _value(); }
    bool boolean(bool) override { return _value(); }
    bool number_integer(number_integer_t) override { return _value(); }
    bool number_unsigned(number_unsigned_t) override { return _value(); }
    bool number_float(number_float_t, const string_t&) override { return _value(); }
    bool string(string_t&) override { return _value(); }
    bool binary(binary_t&) override { return _value(); }
    bool start_object(std::size_t) override { return _open(true); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return _close(); }
    bool start_array(std::size_t) override { return _open(false); }
    bool end_array() override { return _close(); }
    explicit ShapeCheck(std::size_t size = 0) : _size(size) {}

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override
    {
        // Stopped by the end of the text (inside a string, a number or a structure).
        at_end = position >= _size;
        message = parser_message(error);
        return false;
    }

    bool top_array = false;
    bool only_objects = true;
    std::size_t elements = 0;
    QString message; // empty unless the text is not JSON
    bool too_deep = false;
    bool at_end = false;

private:
    bool _value()
    {
        if (_depth == 1) {
            ++elements;
            only_objects = false;
        }
        return true;
    }
    bool _open(bool object)
    {
        if (_depth == 0)
            top_array = !object;
        else if (_depth == 1) {
            ++elements;
            only_objects = only_objects && object;
        }
        if (++_depth > MAX_JSON_DEPTH) {
            too_deep = true;
            return false;
        }
        return true;
    }
    bool _close()
    {
        --_depth;
        return true;
    }
    std::size_t _depth = 0;
    std::size_t _size = 0;
};

enum class Verdict { Instructions, CutOff, Broken, Other };

// Blocks looked at in one answer: more is no answer to choose from, and a crafted text of
// millions of "[{" must not cost a record each.
constexpr std::size_t MAX_CANDIDATES = 100;

struct Candidate
{
    InstructionAnswer::Block block;
    Verdict verdict = Verdict::Other;
    QString message;
};

Verdict judge(std::string_view text, QString& message)
{
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || text[start] != '[')
        return Verdict::Other;
    // Without trailing white space: the parser's message at the end of the text quotes
    // all of the white space it skipped, eight bytes for each line break.
    text = text.substr(0, text.find_last_not_of(" \t\r\n") + 1);
    ShapeCheck shape(text.size());
    if (Json::sax_parse(text, &shape))
        return shape.top_array && shape.only_objects && shape.elements > 0 ? Verdict::Instructions : Verdict::Other;
    if (shape.too_deep) {
        message = QStringLiteral("nesting deeper than %1 levels").arg(MAX_JSON_DEPTH);
        return Verdict::Broken;
    }
    message = shape.message;
    return shape.at_end ? Verdict::CutOff : Verdict::Broken;
}

struct Line
{
    std::size_t begin = 0;
    std::size_t end = 0; // before its line end (LF or CR LF)
    std::size_t next = 0; // where the next line begins
    std::string_view text;
};

// The lines of a text one after the other, without a list of them all: an answer of
// many million short lines costs no memory.
class LineCursor
{
public:
    explicit LineCursor(std::string_view text) : _text(text) {}

    bool next(Line& line)
    {
        if (_at >= _text.size())
            return false;
        const std::size_t lf = _text.find('\n', _at);
        const std::size_t stop = lf == std::string_view::npos ? _text.size() : lf;
        const std::size_t end = stop > _at && _text[stop - 1] == '\r' ? stop - 1 : stop;
        line = {_at, end, lf == std::string_view::npos ? _text.size() : lf + 1, _text.substr(_at, end - _at)};
        _at = line.next;
        ++_number;
        return true;
    }
    int number() const { return _number; } // of the line last read, from 1

private:
    std::string_view _text;
    std::size_t _at = 0;
    int _number = 0;
};

struct Fence
{
    char mark = '`';
    std::size_t length = 0;
    std::size_t after = 0; // offset in the line after the run
};

std::optional<Fence> fence_of(std::string_view line)
{
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || (line[start] != '`' && line[start] != '~'))
        return std::nullopt;
    const char mark = line[start];
    std::size_t end = start;
    while (end < line.size() && line[end] == mark)
        ++end;
    if (end - start < 3)
        return std::nullopt;
    return Fence{mark, end - start, end};
}

bool closes(std::string_view line, const Fence& open)
{
    const std::optional<Fence> fence = fence_of(line);
    return fence && fence->mark == open.mark && fence->length >= open.length &&
           line.find_first_not_of(" \t", fence->after) == std::string_view::npos;
}

QStringList preview_of(std::string_view text)
{
    QStringList lines;
    LineCursor cursor(text);
    for (Line line; lines.size() < 3 && cursor.next(line);) {
        const QString shown = QString::fromUtf8(line.text).trimmed();
        if (!shown.isEmpty())
            lines.append(shown.size() > 80 ? shown.left(79) + QChar(0x2026) : shown);
    }
    return lines;
}

// The fenced blocks; none when the answer has no fence.
std::vector<Candidate> fenced_blocks(std::string_view answer)
{
    std::vector<Candidate> found;
    LineCursor cursor(answer);
    for (Line line; found.size() < MAX_CANDIDATES && cursor.next(line);) {
        const std::optional<Fence> open = fence_of(line.text);
        if (!open)
            continue;
        Candidate candidate;
        candidate.block.first_line = cursor.number() + 1;
        const std::size_t begin = line.next;
        std::size_t end = answer.size();
        int last_line = cursor.number();
        while (cursor.next(line)) {
            if (closes(line.text, *open)) {
                end = line.begin;
                break;
            }
            last_line = cursor.number();
        }
        candidate.block.last_line = last_line;
        candidate.block.text = answer.substr(begin, end - begin);
        found.push_back(std::move(candidate));
    }
    return found;
}

// Where the array that opens at `open` ends (one past its "]"); npos when the text ends first.
std::size_t array_end(std::string_view text, std::size_t open)
{
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth == 0)
                return i + 1;
        }
    }
    return std::string_view::npos;
}

// Arrays of objects in prose: a "[" whose next sign is "{".
std::vector<Candidate> bare_arrays(std::string_view answer)
{
    std::vector<Candidate> found;
    int line = 1;
    std::size_t counted = 0;
    const auto line_at = [&](std::size_t position) {
        line += int(std::count(answer.begin() + std::ptrdiff_t(counted), answer.begin() + std::ptrdiff_t(position), '\n'));
        counted = position;
        return line;
    };
    for (std::size_t open = answer.find('['); open != std::string_view::npos && found.size() < MAX_CANDIDATES;
         open = answer.find('[', open + 1)) {
        const std::size_t next = answer.find_first_not_of(" \t\r\n", open + 1);
        if (next == std::string_view::npos || answer[next] != '{')
            continue;
        const std::size_t end = array_end(answer, open);
        Candidate candidate;
        candidate.block.first_line = line_at(open);
        candidate.block.text = answer.substr(open, end == std::string_view::npos ? std::string_view::npos : end - open);
        // Cut short: the last line that holds some of it.
        candidate.block.last_line = end != std::string_view::npos ? line_at(end)
                                                                   : line_at(answer.size()) - (answer.ends_with('\n') ? 1 : 0);
        found.push_back(std::move(candidate));
        if (end == std::string_view::npos)
            break;
        open = end - 1;
    }
    return found;
}

// The parser's message with its line counted from the answer's first line.
QString in_answer(const QString& message, int first_line)
{
    static const QRegularExpression at_line(QStringLiteral("at line (\\d+)"));
    const QRegularExpressionMatch match = at_line.match(message);
    if (!match.hasMatch())
        return QStringLiteral("Invalid JSON: %1 (in the block from line %2 of the answer)").arg(message).arg(first_line);
    QString shifted = message;
    shifted.replace(match.capturedStart(1), match.capturedLength(1),
                    QString::number(match.captured(1).toInt() + first_line - 1));
    return QStringLiteral("Invalid JSON: %1").arg(shifted);
}

} // namespace

InstructionAnswer InstructionAnswer::find(std::string_view answer)
{
    InstructionAnswer result;
    result._answer = answer;
    // As it stands: exactly what a file is read as (an instruction file opens with "[";
    // an object is looked at too, for the load's own message).
    const std::size_t first = answer.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && (answer[first] == '[' || answer[first] == '{')) {
        ShapeCheck whole;
        if (Json::sax_parse(answer.substr(0, answer.find_last_not_of(" \t\r\n") + 1), &whole)) {
            result.kind = Kind::AsIs;
            return result;
        }
    }
    std::vector<Candidate> candidates = fenced_blocks(answer);
    const bool fenced = !candidates.empty();
    if (!fenced)
        candidates = bare_arrays(answer);
    std::vector<Block> instructions;
    std::vector<Block> attempts; // every block that opens an array, whole or not
    const Candidate* cut = nullptr;
    const Candidate* broken = nullptr;
    for (Candidate& candidate : candidates) {
        candidate.verdict = judge(candidate.block.text, candidate.message);
        if (candidate.verdict == Verdict::Instructions) {
            candidate.block.preview = preview_of(candidate.block.text);
            instructions.push_back(candidate.block);
        } else if (candidate.verdict == Verdict::CutOff && !cut) {
            cut = &candidate;
        } else if (candidate.verdict == Verdict::Broken && !broken) {
            broken = &candidate;
        }
        if (candidate.verdict != Verdict::Other) {
            candidate.block.preview = preview_of(candidate.block.text);
            attempts.push_back(candidate.block);
        }
    }
    const std::size_t start = answer.find_first_not_of(" \t\r\n");
    const bool bare_json = !fenced && start != std::string_view::npos && (answer[start] == '[' || answer[start] == '{');
    if (!instructions.empty() && attempts.size() > instructions.size()) {
        // A whole block beside one cut off or broken: the broken one is as likely the
        // one meant (often the second, sent again). Neither runs by itself.
        result.kind = Kind::Several;
        instructions = std::move(attempts);
    } else if (instructions.size() == 1) {
        result.kind = Kind::Found;
    } else if (instructions.size() > 1) {
        result.kind = Kind::Several;
    } else if (cut) {
        result.kind = Kind::CutOff;
        instructions.push_back(cut->block);
    } else if (bare_json) {
        // A file of JSON with nothing around it: read as files are, with the parser's
        // message as before.
        result.kind = Kind::AsIs;
    } else if (broken) {
        result.kind = Kind::Invalid;
        instructions.push_back(broken->block);
        result.parser_message = in_answer(broken->message, broken->block.first_line);
    }
    result.blocks = std::move(instructions);
    return result;
}

QString InstructionAnswer::message() const
{
    switch (kind) {
    case Kind::None:
        return NONE;
    case Kind::CutOff:
        return QStringLiteral("The answer was cut off: its instruction file ends after line %1. Ask the AI to continue "
                              "or to send it again.")
            .arg(blocks.front().last_line);
    case Kind::Invalid:
        return parser_message;
    case Kind::Several: {
        QStringList places;
        for (const Block& block : blocks)
            places.append(QStringLiteral("line %1 (%2)").arg(block.first_line).arg(block.preview.value(0)));
        return QStringLiteral("The answer holds %1 instruction files, at %2. Keep the one to run and try again.")
            .arg(blocks.size())
            .arg(places.join(QStringLiteral(", ")));
    }
    case Kind::AsIs:
    case Kind::Found:
        break;
    }
    return {};
}

std::string_view InstructionAnswer::json(std::size_t chosen) const
{
    if (kind == Kind::AsIs)
        return _answer;
    return chosen < blocks.size() ? blocks[chosen].text : std::string_view();
}

QString InstructionAnswer::summary(std::string_view json)
{
    ActionList actions;
    try {
        actions = load_instruction_text(json);
    } catch (const EngineError& error) {
        return QStringLiteral("cannot be read: %1").arg(error.message());
    }
    // Line actions on one file in a row make one part: "add 2 lines to README.md".
    QStringList parts;
    bool adding = false;
    QString lines_path;
    int lines = 0;
    const auto close_lines = [&] {
        if (lines > 0)
            parts.append(QStringLiteral("%1 %2 %3 %4")
                             .arg(adding ? QStringLiteral("add") : QStringLiteral("delete"), QString::number(lines),
                                  lines == 1 ? QStringLiteral("line") : QStringLiteral("lines"),
                                  (adding ? QStringLiteral("to ") : QStringLiteral("in ")) + lines_path));
        lines = 0;
    };
    for (const Action& action : actions) {
        const QString path = QString::fromStdString(action.path.value);
        if (action.mode.value == "line") {
            const bool add = action.operation.value == "create";
            if (lines > 0 && (add != adding || path != lines_path))
                close_lines();
            adding = add;
            lines_path = path;
            ++lines;
            continue;
        }
        close_lines();
        parts.append(QStringLiteral("%1 %2").arg(QString::fromStdString(action.operation.value), path));
    }
    close_lines();
    const qsizetype shown = std::min<qsizetype>(parts.size(), 3);
    QString text = QStringLiteral("%1 %2: %3")
                       .arg(QString::number(actions.size()),
                            actions.size() == 1 ? QStringLiteral("action") : QStringLiteral("actions"),
                            parts.mid(0, shown).join(QStringLiteral(", ")));
    if (parts.size() > shown)
        text += QStringLiteral(", \u2026");
    return text;
}
