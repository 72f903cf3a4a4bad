#pragma once

#include "engine/action.h"
#include "engine/engine_error.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string_view>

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

inline constexpr std::size_t NOT_CHOSEN = std::size_t(-1);

// An answer holds more than one instruction file and none was chosen.
class SeveralInstructionFiles : public EngineError
{
public:
    using EngineError::EngineError;
};

// Expands the instruction file in `text`: JSON as it stands, or an AI's whole answer
// holding it (see InstructionAnswer); of several in an answer, the one `chosen`.
// Throws EngineError with the answer's or the load's message.
ActionList load_instruction_text(std::string_view text, QStringList* ignored = nullptr, std::size_t chosen = NOT_CHOSEN);

// Reads, parses and expands an instruction file, which may hold a whole answer. The list is never empty.
// Throws EngineError with the message of the step that failed.
ActionList load_instruction_file(const QString& file_path, QStringList* ignored = nullptr);

// "1 instruction was ignored: line operation "update" is not create or delete"; empty
// when nothing was ignored.
QString ignored_instructions_message(const QStringList& reasons);
