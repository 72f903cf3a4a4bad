#pragma once

#include "engine/action.h"

#include <QString>

// Expands the parsed top level of an instruction file into its ordered actions.
// Throws EngineError when the instructions are malformed.
ActionList expand_instructions(const nlohmann::ordered_json& instructions);

// Reads, parses and expands an instruction file. The list is never empty.
// Throws EngineError with the message of the step that failed.
ActionList load_instruction_file(const QString& file_path);
