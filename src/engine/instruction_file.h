#pragma once

#include "engine/action.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// Limits of one instruction file: its size, and what it may expand to.
inline constexpr qint64 MAX_INSTRUCTION_FILE_BYTES = qint64(256) << 20;
inline constexpr std::uint64_t MAX_ACTIONS = 1000000;
inline constexpr std::uint64_t MAX_EXPANDED_BYTES = std::uint64_t(1) << 30;

// Expands the parsed top level of an instruction file into its ordered actions.
// Throws EngineError when the instructions are malformed.
// The texts of lines are moved out of `instructions`.
// Instructions the format does not know (a line operation other than create or delete,
// an unknown mode) make no action; each adds its reason to `ignored`.
ActionList expand_instructions(nlohmann::ordered_json instructions, QStringList* ignored = nullptr);

// Reads, parses and expands an instruction file. The list is never empty.
// Throws EngineError with the message of the step that failed.
ActionList load_instruction_file(const QString& file_path, QStringList* ignored = nullptr);

// "1 instruction was ignored: line operation "update" is not create or delete"; empty
// when nothing was ignored.
QString ignored_instructions_message(const QStringList& reasons);
