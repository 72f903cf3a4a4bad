#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

// Parses JSON text keeping member order; a syntax error becomes an EngineError with
// the parser's own description.
nlohmann::ordered_json parse_json(std::string_view text);
