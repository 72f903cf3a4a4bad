#pragma once

#include <nlohmann/json.hpp>

#include <vector>

// One atomic change (or a reverse action), kept as JSON so that members no code
// reads, and the order of all members, survive a round trip through the engine.
using Action = nlohmann::ordered_json;
using ActionList = std::vector<Action>;
