#pragma once

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <string_view>
#include <vector>

// The instruction file inside an AI's answer as a chat shows it: the answer may be the
// JSON itself, or prose around fenced code blocks (``` or ~~~, any language, LF or
// CR LF, the last fence maybe unclosed), or prose around one bare JSON array. Nothing
// is fixed up: a block is the instruction file when it parses as an array of objects.
class InstructionAnswer
{
public:
    enum class Kind {
        AsIs,    // the whole text is JSON: read as an instruction file is
        Found,   // exactly one block is an instruction array
        None,    // no block is
        Several, // more than one is: the user picks
        CutOff,  // the only candidate stops inside the JSON
        Invalid, // the only candidate is broken JSON
    };

    struct Block
    {
        int first_line = 0;        // the answer's line (from 1) where the JSON starts
        int last_line = 0;         // the last line it takes
        std::string_view text;     // into the answer
        QStringList preview;       // its first lines, for choosing
    };

    // Looks at `answer`, which must outlive the result.
    static InstructionAnswer find(std::string_view answer);

    // The message for None, CutOff, Invalid and Several (for those who cannot choose).
    QString message() const;

    // What an instruction file does, in a line: "3 actions: create src/a.py, delete 2
    // lines in README.md" (at most three parts, then "…"), or why it cannot be read.
    static QString summary(std::string_view json);
    // The instruction file's JSON: the whole answer (AsIs) or the block found; for
    // Several, the block the user chose.
    std::string_view json(std::size_t chosen = 0) const;

    Kind kind = Kind::None;
    std::vector<Block> blocks; // Found: one; Several: each; CutOff and Invalid: the candidate
    QString parser_message;    // Invalid: the parser's, its line counted in the answer

    static inline const QString NONE = QStringLiteral("The answer holds no instruction file.");

private:
    std::string_view _answer;
};
