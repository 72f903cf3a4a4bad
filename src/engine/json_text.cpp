#include "engine/json_text.h"

#include "engine/engine_error.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// Builds an ordered_json like nlohmann's own DOM parser, but appends object members
// instead of looking each one up with ordered_map's linear search, which makes
// parsing an object of n members cost n². A repeated member name keeps the place
// of its first occurrence and the value of its last, as ordered_map would.
//
// An object's members are gathered in a vector of movable pairs and handed to the
// object once it closes: ordered_map keeps `const` keys, so each time its vector grew it
// would copy every member, values and all.
class OrderedBuilder
{
public:
    explicit OrderedBuilder(Json& root) : _root(root)
    {
        // Open values point into their parents: the stack itself must never move.
        _open.reserve(MAX_JSON_DEPTH + 1);
    }

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(Json::number_integer_t value) { return add(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
    bool number_float(Json::number_float_t value, const std::string&) { return add(value); }
    bool string(std::string& value) { return add(std::move(value)); }
    bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }
    bool key(std::string& name)
    {
        _open.back().key = std::move(name);
        return true;
    }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error)
    {
        throw error;
    }

private:
    struct Open
    {
        Json* value;
        std::string key;
        std::unordered_map<std::string, std::size_t> members;    // name -> place in `in_order`
        std::vector<std::pair<std::string, Json>> in_order;      // an object's members so far
    };

    Json* place(Json&& value)
    {
        if (_open.empty()) {
            _root = std::move(value);
            return &_root;
        }
        Open& parent = _open.back();
        if (parent.value->is_array()) {
            auto& array = parent.value->get_ref<Json::array_t&>();
            array.push_back(std::move(value));
            return &array.back();
        }
        const auto [found, is_new] = parent.members.try_emplace(parent.key, parent.in_order.size());
        if (!is_new) {
            Json& member = parent.in_order[found->second].second;
            member = std::move(value);
            return &member;
        }
        parent.in_order.emplace_back(std::move(parent.key), std::move(value));
        return &parent.in_order.back().second;
    }

    bool add(Json&& value)
    {
        place(std::move(value));
        return true;
    }

    bool open(Json&& value)
    {
        // Everything that walks a value later (copies, comparisons, dumps) recurses once
        // per level, so a file must not be able to nest deep enough to exhaust the stack.
        if (_open.size() >= MAX_JSON_DEPTH)
            throw EngineError(QStringLiteral("Invalid JSON: values are nested more than %1 levels deep.").arg(MAX_JSON_DEPTH));
        _open.push_back({place(std::move(value)), {}, {}, {}});
        return true;
    }

    bool close()
    {
        Open& closing = _open.back();
        if (closing.value->is_object()) {
            auto& object = closing.value->get_ref<Json::object_t&>();
            object.reserve(closing.in_order.size());
            for (auto& [name, member] : closing.in_order)
                object.emplace_back(std::move(name), std::move(member));
        }
        _open.pop_back();
        return true;
    }

    Json& _root;
    std::vector<Open> _open;
};

} // namespace

nlohmann::ordered_json parse_json(std::string_view text)
{
    Json result;
    try {
        OrderedBuilder builder(result);
        Json::sax_parse(text, &builder);
    } catch (const Json::exception& error) {
        // A syntax error, or a number out of range such as 1e400. Drop the library's
        // "[json.exception.parse_error.101] " tag; the rest is for people.
        throw EngineError(QStringLiteral("Invalid JSON: %1").arg(parser_message(error)));
    }
    return result;
}

QString parser_message(const std::exception& error)
{
    constexpr std::size_t EXCERPT = 60;
    std::string_view text = error.what();
    if (text.starts_with('[')) {
        const std::size_t tag_end = text.find("] ");
        if (tag_end != std::string_view::npos)
            text.remove_prefix(tag_end + 2);
    }
    constexpr std::string_view QUOTE = "last read: '";
    const std::size_t quote = text.find(QUOTE);
    if (quote == std::string_view::npos || text.size() - quote - QUOTE.size() <= EXCERPT + 1)
        return QString::fromUtf8(text.data(), qsizetype(std::min<std::size_t>(text.size(), 4 * EXCERPT)));
    // The end of what it read is where the error is.
    std::string_view read = text.substr(quote + QUOTE.size());
    if (read.ends_with('\''))
        read.remove_suffix(1);
    std::size_t from = read.size() - EXCERPT;
    while (from < read.size() && (static_cast<unsigned char>(read[from]) & 0xC0) == 0x80)
        ++from;
    return QString::fromUtf8(text.data(), qsizetype(quote + QUOTE.size())) + QStringLiteral("...") +
           QString::fromUtf8(read.data() + from, qsizetype(read.size() - from)) + QLatin1Char('\'');
}
