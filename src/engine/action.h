#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One atomic change, or a reverse action that undoes one, held as plain values: a run
// handles many thousands of them, and a JSON object each cost most of its time. JSON
// is for the files: instruction files, backups and journals are read into actions and
// written from them.
//
// For every member it knows, an action read from JSON keeps what it found: nothing,
// a value of the wrong type, or the value; running it then fails with the message for
// that member, as the file had it. When the object held more than these members, or
// held them in another order or with a wrong type, the action keeps the object too
// (a file or folder instruction's, shared by its actions), so that writing it gives
// back what was read, members no code reads included.
class Action
{
public:
    enum class State : std::uint8_t { Missing, Invalid, Present };
    struct Text
    {
        State state = State::Missing;
        std::string value;
        bool present() const { return state == State::Present; }
    };
    struct Number
    {
        State state = State::Missing; // Invalid: not a whole number
        bool too_large = false;       // a whole number beyond 64 bits, signed
        std::int64_t value = 0;
        bool present() const { return state == State::Present; }
    };

    // The instruction an action was expanded from, as far as the run needs it: which
    // text the AI numbered it against, and the lines a delete expects to find. Never
    // written to a backup or journal.
    struct Origin
    {
        std::size_t instruction = 0; // its index in the file
        std::string page;            // the text's id ("page"), "" when not named
        std::map<std::int64_t, std::string> expect; // line -> its text, for line deletes
    };

    Text operation;
    Text mode;
    Text path;
    Number line;
    Text content;
    Text ending;
    bool is_object = true; // false: the JSON value was no object at all
    std::shared_ptr<const Origin> origin; // none for actions the engine makes

    // Actions the engine makes, with the members in the order operation, mode, path,
    // line, content, ending.
    static Action line_action(std::string_view operation, std::string path, std::int64_t line);
    static Action entry_action(std::string_view operation, std::string_view mode, std::string path);
    Action& with_content(std::string text) &;
    Action& with_ending(std::string text) &;
    // On a new action, so that it is moved on rather than copied.
    Action&& with_content(std::string text) && { return std::move(with_content(std::move(text))); }
    Action&& with_ending(std::string text) && { return std::move(with_ending(std::move(text))); }

    // What a JSON value says as an action.
    static Action from_json(const nlohmann::ordered_json& value);
    // The action of a file or folder instruction for one of its paths.
    static Action from_instruction(const std::shared_ptr<const nlohmann::ordered_json>& instruction, std::string path);

    nlohmann::ordered_json to_json() const;
    // Appends the action's JSON text as nlohmann's dump(indent, ' ', ensure_ascii)
    // writes it (indent -1: on one line), as if it stood `depth` levels deep. Throws
    // EngineError for a text that is not UTF-8.
    void dump_to(std::string& out, int indent, int depth, bool ensure_ascii) const;

private:
    void _read_member(const std::string& name, const nlohmann::ordered_json& value);

    std::shared_ptr<const nlohmann::ordered_json> _source;
    bool _path_replaced = false; // `path` stands for the source's path member
};

using ActionList = std::vector<Action>;

// Appends `text` as a JSON string, escaped as nlohmann's serializer escapes it. Throws
// EngineError when `text` is not UTF-8.
void append_json_string(std::string& out, std::string_view text, bool ensure_ascii);
