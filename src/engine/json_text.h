#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <exception>
#include <string_view>

// How deep arrays and objects may nest in a parsed file.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// Parses JSON text keeping member order. A syntax error, a number out of range or
// nesting deeper than MAX_JSON_DEPTH becomes an EngineError beginning "Invalid JSON: ".
nlohmann::ordered_json parse_json(std::string_view text);

// The parser's message for people: without the library's tag, and with what it quotes
// of the text ("last read: '...'") cut to a short excerpt, whatever the text held.
QString parser_message(const std::exception& error);
