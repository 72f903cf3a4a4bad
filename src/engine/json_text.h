#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

// How deep arrays and objects may nest in a parsed file.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// Parses JSON text keeping member order. A syntax error, a number out of range or
// nesting deeper than MAX_JSON_DEPTH becomes an EngineError beginning "Invalid JSON: ".
nlohmann::ordered_json parse_json(std::string_view text);
