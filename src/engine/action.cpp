/*
 * Turns JSON values into actions and back, and writes an action's JSON text. Reading sorts each
 * member into its field through _read_member; from_json then decides whether the fields alone can
 * give the value back or the JSON has to be kept in _source, while from_instruction always keeps
 * it. Writing follows that choice: to_json and dump_to work from _source when there is one,
 * otherwise from the fields. A field changed after reading therefore does not show in the output
 * of an action with a _source, except for a replaced path.
 */
#include "engine/action.h"

#include "engine/engine_error.h"

#include <QString>

#include <algorithm>
#include <array>
#include <charconv>

namespace {

using Json = nlohmann::ordered_json;

// The members an action knows, in the order the engine writes them.
constexpr std::array<std::string_view, 6> KNOWN = {"operation", "mode", "path", "line", "content", "ending"};

// The index doubles as the case label in _read_member and as the rank that from_json compares, so
// KNOWN, those labels and the writing order in to_json and dump_to must change together. An
// unknown name gives -1.
int known_index(std::string_view name)
{
    for (std::size_t i = 0; i < KNOWN.size(); ++i) {
        if (KNOWN[i] == name)
            return int(i);
    }
    return -1;
}

// An empty string still counts as Present. Null or a number becomes Invalid, which differs from
// the Missing a field keeps when its member never appears.
Action::Text text_of(const Json& value)
{
    if (!value.is_string())
        return {Action::State::Invalid, {}};
    return {Action::State::Present, value.get<std::string>()};
}

void append_indent(std::string& out, int indent, int depth)
{
    out.append(std::size_t(indent * depth), ' ');
}

// The next code point of `text` at `at`, or -1 for bytes that are not UTF-8.
std::int32_t next_code_point(std::string_view text, std::size_t& at)
{
    // Where char is signed, a byte such as 0xC3 would compare as negative without this cast and
    // pass for ASCII.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    if (first < 0x80) {
        ++at;
        return first;
    }
    int length = 0;
    std::int32_t code = 0;
    // 0xC0 and 0xC1 could only begin overlong forms, so the range starts at 0xC2 and the overlong
    // test after the loop needs no case for length 2.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        code = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        code = first & 0x0F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        code = first & 0x07;
    } else {
        return -1;
    }
    // A sequence cut off by the end of the text is refused before the loop reads its bytes.
    if (at + std::size_t(length) > text.size())
        return -1;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + std::size_t(i));
        if ((next & 0xC0) != 0x80)
            return -1;
        // Each continuation byte adds six bits: for C3 A9 the first byte leaves 3, and (3 << 6) |
        // 0x29 gives 0xE9.
        code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
        return -1;
    at += std::size_t(length);
    return code;
}

void append_u_escape(std::string& out, std::uint32_t unit)
{
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += HEX[(unit >> shift) & 0xF];
}

} // namespace

// When this throws, `out` already holds the opening quote and everything before the bad byte.
void append_json_string(std::string& out, std::string_view text, bool ensure_ascii)
{
    out += '"';
    const auto plain = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\';
    };
    // Each pass moves `at` past a run or one code point, or throws, so the loop has no step of its
    // own.
    for (std::size_t at = 0; at < text.size();) {
        // Runs of plain ASCII, the common case, go at once.
        const std::size_t run_end = std::size_t(std::find_if_not(text.begin() + std::ptrdiff_t(at), text.end(), plain) - text.begin());
        if (run_end > at) {
            out.append(text.substr(at, run_end - at));
            at = run_end;
            continue;
        }
        const auto byte = static_cast<unsigned char>(text[at]);
        // Kept because next_code_point advances `at`: the error reports this byte position,
        // counted from 0, and the copy below needs the start of the sequence.
        const std::size_t start = at;
        const std::int32_t code = next_code_point(text, at);
        if (code < 0) {
            throw EngineError(QStringLiteral("A text is not UTF-8: invalid byte 0x%1 at position %2.")
                                  .arg(uint(byte), 2, 16, QLatin1Char('0'))
                                  .arg(start));
        }
        switch (code) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (code <= 0x1F || (ensure_ascii && code >= 0x7F)) {
                if (code <= 0xFFFF) {
                    append_u_escape(out, std::uint32_t(code));
                } else {
                    // Beyond U+FFFF a surrogate pair is needed: U+1F600 has offset 0xF600, which
                    // gives 0xD83D and 0xDE00.
                    const auto offset = std::uint32_t(code - 0x10000);
                    append_u_escape(out, 0xD800 + (offset >> 10));
                    append_u_escape(out, 0xDC00 + (offset & 0x3FF));
                }
            } else {
                out.append(text.substr(start, at - start));
            }
        }
    }
    out += '"';
}

// The line number is not checked here. Content and ending stay Missing, and so unwritten, until
// with_content or with_ending sets them.
Action Action::line_action(std::string_view operation, std::string path, std::int64_t line)
{
    Action action;
    action.operation = {State::Present, std::string(operation)};
    action.mode = {State::Present, "line"};
    action.path = {State::Present, std::move(path)};
    action.line = {State::Present, false, line};
    return action;
}

Action Action::entry_action(std::string_view operation, std::string_view mode, std::string path)
{
    Action action;
    action.operation = {State::Present, std::string(operation)};
    action.mode = {State::Present, std::string(mode)};
    action.path = {State::Present, std::move(path)};
    return action;
}

Action& Action::with_content(std::string text) &
{
    content = {State::Present, std::move(text)};
    return *this;
}

Action& Action::with_ending(std::string text) &
{
    ending = {State::Present, std::move(text)};
    return *this;
}

void Action::_read_member(const std::string& name, const Json& value)
{
    switch (known_index(name)) {
    case 0: operation = text_of(value); break;
    case 1: mode = text_of(value); break;
    case 2: path = text_of(value); break;
    case 3:
        // A number written as 3.0 is held as floating point and is Invalid too, though its value
        // is whole. Zero and negative numbers pass.
        if (!value.is_number_integer()) {
            line = {State::Invalid, false, 0};
        } else if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
            // Converting a value above INT64_MAX, such as 9223372036854775808, would turn it
            // negative, so it is marked instead.
            line = {State::Invalid, true, 0};
        } else {
            line = {State::Present, false, value.get<std::int64_t>()};
        }
        break;
    case 4: content = text_of(value); break;
    case 5: ending = text_of(value); break;
    default: break;
    }
}

Action Action::from_json(const Json& value)
{
    Action action;
    if (!value.is_object()) {
        action.is_object = false;
        action._source = std::make_shared<const Json>(value);
        return action;
    }
    // Only an object of known members, in the engine's order and each of its type, is
    // written back from the members alone.
    bool plain = true;
    int next = 0;
    for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
        const int index = known_index(name);
        // Indexes must rise, but gaps are fine: operation, path gives 0, 2 and stays plain, while
        // path, mode gives 2, then 1 where at least 3 is needed. An unknown name's -1 is below any
        // `next`.
        plain = plain && index >= next;
        next = index + 1;
        action._read_member(name, member);
    }
    // Missing members do no harm, since the writers skip them. An Invalid one does: its value
    // exists only in the JSON.
    for (const State state : {action.operation.state, action.mode.state, action.path.state, action.line.state,
                              action.content.state, action.ending.state})
        plain = plain && state != State::Invalid;
    if (!plain)
        action._source = std::make_shared<const Json>(value);
    return action;
}

// `instruction` must point to a JSON object. The pointer is shared rather than the JSON copied, so
// an instruction with 1000 paths is held once.
Action Action::from_instruction(const std::shared_ptr<const Json>& instruction, std::string single_path)
{
    Action action;
    for (const auto& [name, member] : instruction->get_ref<const Json::object_t&>())
        action._read_member(name, member);
    // Set after the loop, so that it replaces whatever the instruction's own path member left in
    // the field.
    action.path = {State::Present, std::move(single_path)};
    action._source = instruction;
    action._path_replaced = true;
    return action;
}

Json Action::to_json() const
{
    if (_source) {
        if (!_path_replaced)
            return *_source;
        // The source may be shared with other actions, so the path is changed in a copy. An
        // existing path member keeps its place; without one, it is added at the end.
        Json copy = *_source;
        copy["path"] = path.value;
        return copy;
    }
    Json json(Json::value_t::object);
    // emplace_back on the underlying vector does not look for an equal key, which is fine as each
    // name is added at most once.
    auto& members = json.get_ref<Json::object_t&>();
    members.reserve(6);
    for (const auto& [name, field] : {std::pair{"operation", &operation}, std::pair{"mode", &mode}, std::pair{"path", &path}}) {
        if (field->present())
            members.emplace_back(name, field->value);
    }
    if (line.present())
        members.emplace_back("line", line.value);
    if (content.present())
        members.emplace_back("content", content.value);
    if (ending.present())
        members.emplace_back("ending", ending.value);
    return json;
}

void Action::dump_to(std::string& out, int indent, int depth, bool ensure_ascii) const
{
    if (_source) {
        const std::string text = to_json().dump(indent, ' ', ensure_ascii);
        if (indent < 0 || depth == 0) {
            out += text;
            return;
        }
        // Escaped texts hold no raw line break: every one is the layout's.
        for (const char c : text) {
            out += c;
            // The first line gets no indent, as the caller has already placed it. With indent 2
            // and depth 1, each later line moves right by 2.
            if (c == '\n')
                append_indent(out, indent, depth);
        }
        return;
    }
    // Member names need no escapes: they go in as they are.
    const bool pretty = indent >= 0;
    bool first = true;
    // The comma goes before a member rather than after it, so absent members leave no stray one.
    const auto begin_member = [&](std::string_view quoted_name) {
        if (!first)
            out += ',';
        first = false;
        if (pretty) {
            out += '\n';
            append_indent(out, indent, depth + 1);
        }
        out += quoted_name;
        out += pretty ? ": " : ":";
    };
    out += '{';
    for (const auto& [name, field] : {std::pair{"\"operation\"", &operation}, std::pair{"\"mode\"", &mode},
                                      std::pair{"\"path\"", &path}}) {
        if (field->present()) {
            begin_member(name);
            append_json_string(out, field->value, ensure_ascii);
        }
    }
    if (line.present()) {
        begin_member("\"line\"");
        // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out
        // of room. It writes no terminator; the length comes from the returned pointer.
        char digits[24];
        out.append(digits, std::size_t(std::to_chars(digits, digits + sizeof digits, line.value).ptr - digits));
    }
    if (content.present()) {
        begin_member("\"content\"");
        append_json_string(out, content.value, ensure_ascii);
    }
    if (ending.present()) {
        begin_member("\"ending\"");
        append_json_string(out, ending.value, ensure_ascii);
    }
    // `first` is still true when no member was written, and the result is then {} without a line
    // break.
    if (pretty && !first) {
        out += '\n';
        append_indent(out, indent, depth);
    }
    out += '}';
}
