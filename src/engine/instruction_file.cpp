#include "engine/instruction_file.h"

#include "engine/instruction_answer.h"

#include "engine/engine_error.h"
#include "engine/json_text.h"
#include "engine/sys_io.h"
#include "engine/text_file.h"

#include <QFileInfo>

#include <algorithm>
#include <charconv>

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void fail(const QString& message)
{
    throw EngineError(message);
}

QString instruction_label(std::size_t index)
{
    return QStringLiteral("Instruction %1").arg(index + 1);
}

// A decimal integer with an optional sign and white space around it, as " -12 ".
std::optional<qint64> parse_decimal(std::string_view text)
{
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size() || magnitude > std::uint64_t(INT64_MAX))
        return std::nullopt;
    const auto value = static_cast<qint64>(magnitude);
    return negative ? -value : value;
}

const std::string& path_text(const Json& path, std::size_t index)
{
    if (!path.is_string())
        fail(QStringLiteral("%1: every path must be a text.").arg(instruction_label(index)));
    const std::string& text = path.get_ref<const std::string&>();
    // The system ends a path at U+0000: "a.txt\u0000.bak" would act on a.txt.
    if (text.find('\0') != std::string::npos)
        fail(QStringLiteral("%1: a path holds the character U+0000.").arg(instruction_label(index)));
    return text;
}

// The numbered lines of a line create, ordered by number; equal numbers keep their order.
// The texts are copied from the instruction, or moved out of it when `take` is set
// (its last path).
std::vector<std::pair<qint64, std::string>> lines_to_create(Json& instruction, std::size_t index, bool take)
{
    std::vector<std::pair<qint64, std::string>> lines;
    const auto content = instruction.find("content");
    if (content == instruction.end())
        return lines;
    if (!content->is_object())
        fail(QStringLiteral("%1: the 'content' of a line create must be an object.").arg(instruction_label(index)));
    lines.reserve(content->size());
    for (auto& [name, text] : content->get_ref<Json::object_t&>()) {
        const auto number = parse_decimal(name);
        if (!number) {
            fail(QStringLiteral("%1: '%2' is not a line number.")
                     .arg(instruction_label(index), QString::fromStdString(name)));
        }
        if (!text.is_string()) {
            fail(QStringLiteral("%1: the text of line %2 must be a text.")
                     .arg(instruction_label(index), QString::fromStdString(name)));
        }
        lines.emplace_back(*number, take ? std::move(text.get_ref<std::string&>()) : text.get<std::string>());
    }
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return lines;
}

// The line numbers of a line delete, highest first.
std::vector<qint64> lines_to_delete(const Json& instruction, std::size_t index)
{
    std::vector<qint64> numbers;
    const auto content = instruction.find("content");
    if (content == instruction.end())
        return numbers;
    if (!content->is_array())
        fail(QStringLiteral("%1: the 'content' of a line delete must be an array.").arg(instruction_label(index)));
    for (const Json& element : *content) {
        std::optional<qint64> number;
        if (element.is_number_integer()) {
            if (!element.is_number_unsigned() || element.get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
                number = element.get<qint64>();
        } else if (element.is_string()) {
            number = parse_decimal(element.get_ref<const std::string&>());
        }
        if (!number) {
            fail(QStringLiteral("%1: %2 is not a line number.")
                     .arg(instruction_label(index), QString::fromStdString(element.dump())));
        }
        numbers.push_back(*number);
    }
    std::stable_sort(numbers.begin(), numbers.end(), std::greater<>());
    return numbers;
}

// A value as the AI wrote it, short enough for one line.
std::string shown_value(const Json& value)
{
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > 40)
        text = text.substr(0, 37) + "...";
    return text;
}

// Returns false when the instruction is one the format does not know (and so makes
// no action): the reason is added to `ignored`.
// Room for `more` actions at once, as the list would grow (doubling): an instruction of
// many lines would otherwise move the list again and again as it grows.
void make_room(ActionList& actions, std::size_t more)
{
    const std::size_t needed = actions.size() + more;
    if (actions.capacity() < needed)
        actions.reserve(std::max(needed, 2 * actions.capacity()));
}

bool expand_line(Json& instruction, const Json& path, std::size_t index, bool last_path, ActionList& actions,
                 QStringList* ignored)
{
    const auto operation = instruction.find("operation");
    if (operation == instruction.end())
        fail(QStringLiteral("%1: a line instruction needs an 'operation'.").arg(instruction_label(index)));
    if (*operation == "create") {
        auto lines = lines_to_create(instruction, index, last_path);
        const std::string& single = path_text(path, index);
        make_room(actions, lines.size());
        for (auto& [number, text] : lines)
            actions.push_back(Action::line_action("create", single, number).with_content(std::move(text)));
    } else if (*operation == "delete") {
        const std::string& single = path_text(path, index);
        const auto numbers = lines_to_delete(instruction, index);
        make_room(actions, numbers.size());
        for (qint64 number : numbers)
            actions.push_back(Action::line_action("delete", single, number));
    } else {
        if (ignored) {
            ignored->append(QStringLiteral("line operation %1 is not create or delete")
                                .arg(QString::fromStdString(shown_value(*operation))));
        }
        return false;
    }
    return true;
}

// What an instruction expands to, counted before anything is built: actions, and
// about how many bytes they hold.
struct Extent
{
    std::uint64_t actions = 0;
    std::uint64_t bytes = 0;
};

// Roughly how much memory a value takes; enough to refuse files that expand to far
// more than a run can hold. Nesting is bounded by the parser.
std::uint64_t approximate_size(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::string:
        return 32 + value.get_ref<const std::string&>().size();
    case Json::value_t::array: {
        std::uint64_t size = 32;
        for (const Json& element : value)
            size += approximate_size(element);
        return size;
    }
    case Json::value_t::object: {
        std::uint64_t size = 32;
        for (const auto& [name, member] : value.get_ref<const Json::object_t&>())
            size += 32 + name.size() + approximate_size(member);
        return size;
    }
    default:
        return 16;
    }
}

Extent extent_of(const Json& instruction)
{
    Extent extent;
    if (!instruction.is_object())
        return extent;
    const auto path = instruction.find("path");
    const auto mode = instruction.find("mode");
    if (path == instruction.end() || mode == instruction.end())
        return extent;
    const std::uint64_t paths = path->is_array() ? path->size() : 1;
    if (*mode == "line") {
        const auto content = instruction.find("content");
        const std::uint64_t lines = content == instruction.end() || !content->is_structured() ? 0 : content->size();
        const std::uint64_t text = content == instruction.end() ? 0 : approximate_size(*content);
        extent.actions = paths * lines;
        extent.bytes = paths * (lines * 256 + text);
    } else if (*mode == "file" || *mode == "folder") {
        std::uint64_t copied = 0; // everything but the path list goes into every action
        for (const auto& [name, member] : instruction.get_ref<const Json::object_t&>())
            copied += name == "path" ? 64 : approximate_size(member);
        extent.actions = paths;
        extent.bytes = paths * (copied + 128);
    }
    return extent;
}

// Refuses a file whose actions would not fit a run, before any of them is built.
// Returns about how many actions it makes, so that their list is allocated once.
std::uint64_t check_extent(const Json& instructions)
{
    Extent total;
    for (const Json& instruction : instructions) {
        const Extent extent = extent_of(instruction);
        total.actions += extent.actions;
        total.bytes += extent.bytes;
    }
    if (total.actions > MAX_ACTIONS) {
        fail(QStringLiteral("The instructions expand to %1 actions, more than the %2 that one file may hold. "
                            "Ask for the change in smaller parts.")
                 .arg(total.actions)
                 .arg(MAX_ACTIONS));
    }
    if (total.bytes > MAX_EXPANDED_BYTES) {
        fail(QStringLiteral("The instructions expand to about %1 MiB of actions, more than the %2 MiB that one file may "
                            "hold. Ask for the change in smaller parts.")
                 .arg(total.bytes >> 20)
                 .arg(MAX_EXPANDED_BYTES >> 20));
    }
    return total.actions;
}

// What the run needs to know of an instruction beside its actions: the text the AI
// numbered it against ("page") and, for a line delete, the lines it expects to find
// ("expect": {"12": "text of line 12"}).
std::shared_ptr<const Action::Origin> origin_of(const Json& instruction, std::size_t index)
{
    auto origin = std::make_shared<Action::Origin>();
    origin->instruction = index;
    const auto page = instruction.find("page");
    if (page != instruction.end()) {
        if (!page->is_string())
            fail(QStringLiteral("%1: 'page' must be the text's id, a text.").arg(instruction_label(index)));
        origin->page = page->get<std::string>();
    }
    const auto expect = instruction.find("expect");
    const auto mode = instruction.find("mode");
    const auto operation = instruction.find("operation");
    const bool line_delete = mode != instruction.end() && *mode == "line" && operation != instruction.end() &&
                             *operation == "delete";
    if (expect != instruction.end() && line_delete) {
        if (!expect->is_object())
            fail(QStringLiteral("%1: 'expect' must be an object of line numbers and their texts.")
                     .arg(instruction_label(index)));
        for (const auto& [name, text] : expect->items()) {
            const std::optional<qint64> number = parse_decimal(name);
            if (!number || !text.is_string()) {
                fail(QStringLiteral("%1: 'expect' must be an object of line numbers and their texts.")
                         .arg(instruction_label(index)));
            }
            origin->expect[*number] = text.get<std::string>();
        }
    }
    return origin;
}

} // namespace

ActionList expand_instructions(nlohmann::ordered_json instructions, QStringList* ignored)
{
    if (!instructions.is_array())
        fail(QStringLiteral("The instruction file must hold a JSON array of instructions."));
    ActionList actions;
    actions.reserve(std::size_t(check_extent(instructions)));
    sys::populate(actions.data(), actions.capacity() * sizeof(Action));
    for (std::size_t index = 0; index < instructions.size(); ++index) {
        Json& instruction = instructions[index];
        if (!instruction.is_object())
            fail(QStringLiteral("%1 is not a JSON object.").arg(instruction_label(index)));
        const auto path = instruction.find("path");
        if (path == instruction.end())
            continue;
        const std::shared_ptr<const Action::Origin> origin = origin_of(instruction, index);
        // Only a line delete checks what it expects: anywhere else it would be trusted
        // and never looked at.
        if (ignored && instruction.contains("expect") &&
            !(instruction.value("mode", Json()) == "line" && instruction.value("operation", Json()) == "delete"))
            ignored->append(QStringLiteral("the 'expect' of %1, which only line deletes check").arg(instruction_label(index).toLower()));
        const std::size_t first = actions.size();
        const bool many = path->is_array();
        const std::size_t count = many ? path->size() : 1;
        // The actions of a file or folder instruction share it, each with its own path.
        std::shared_ptr<const Json> shared;
        for (std::size_t i = 0; i < count; ++i) {
            const Json& single = many ? (*path)[i] : *path;
            const auto mode = instruction.find("mode");
            if (mode == instruction.end())
                fail(QStringLiteral("%1 has no 'mode'.").arg(instruction_label(index)));
            if (*mode == "file" || *mode == "folder") {
                if (!instruction.contains("operation"))
                    fail(QStringLiteral("%1 has no 'operation'.").arg(instruction_label(index)));
                if (!shared)
                    shared = std::make_shared<const Json>(instruction);
                actions.push_back(Action::from_instruction(shared, path_text(single, index)));
            } else if (*mode == "line") {
                if (!expand_line(instruction, single, index, i + 1 == count, actions, ignored))
                    break;
            } else {
                if (ignored) {
                    ignored->append(QStringLiteral("mode %1 is not file, folder or line")
                                        .arg(QString::fromStdString(shown_value(*mode))));
                }
                break;
            }
        }
        for (std::size_t a = first; a < actions.size(); ++a)
            actions[a].origin = origin;
    }
    return actions;
}

QString ignored_instructions_message(const QStringList& reasons)
{
    if (reasons.isEmpty())
        return {};
    QStringList distinct = reasons;
    distinct.removeDuplicates();
    return (reasons.size() == 1 ? QStringLiteral("1 instruction was ignored: ")
                                : QStringLiteral("%1 instructions were ignored: ").arg(reasons.size())) +
           distinct.join(QStringLiteral("; "));
}

namespace {

// The instruction file's JSON in `text`, parsed.
Json parse_answer(std::string_view text, std::size_t chosen)
{
    // A file of JSON, the common case, is parsed once; an answer around it is looked at
    // only when it does not parse.
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    QString as_is_error;
    if (start != std::string_view::npos && (text[start] == '[' || text[start] == '{')) {
        try {
            return parse_json(text);
        } catch (const EngineError& error) {
            as_is_error = error.message();
        }
    }
    const InstructionAnswer answer = InstructionAnswer::find(text);
    switch (answer.kind) {
    case InstructionAnswer::Kind::AsIs:
        if (!as_is_error.isEmpty())
            fail(as_is_error);
        return parse_json(text);
    case InstructionAnswer::Kind::Found:
        return parse_json(answer.json());
    case InstructionAnswer::Kind::Several:
        if (chosen < answer.blocks.size())
            return parse_json(answer.json(chosen));
        throw SeveralInstructionFiles(answer.message());
    default:
        break;
    }
    fail(answer.message());
}

} // namespace

ActionList load_instruction_text(std::string_view text, QStringList* ignored, std::size_t chosen)
{
    try {
        if (text.size() > std::size_t(MAX_INSTRUCTION_FILE_BYTES))
            fail(QStringLiteral("The answer is larger than an instruction file may be (%1 MiB).")
                     .arg(MAX_INSTRUCTION_FILE_BYTES >> 20));
        ActionList actions = expand_instructions(parse_answer(text, chosen), ignored);
        if (actions.empty())
            fail(QStringLiteral("JSON file contains no valid operations."));
        return actions;
    } catch (const std::bad_alloc&) {
        fail(QStringLiteral("There is not enough memory to load the instructions."));
    }
}

ActionList load_instruction_file(const QString& file_path, QStringList* ignored)
{
    std::string text;
    try {
        text = text_file::read(file_path, QFileInfo(file_path).fileName(), MAX_INSTRUCTION_FILE_BYTES);
    } catch (const std::bad_alloc&) {
        fail(QStringLiteral("There is not enough memory to load the instructions."));
    }
    return load_instruction_text(text, ignored);
}
