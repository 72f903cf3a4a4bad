#pragma once

#include "engine/action.h"
#include "engine/line_file_cache.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <optional>
#include <string>

// Line actions run on a copy of a file's bytes, away from the project, exactly as a
// run would run them: what a file would become, without touching it.
class LineSimulation
{
public:
    // Throws EngineError when the copy cannot be made.
    explicit LineSimulation(QByteArrayView bytes);

    // Runs a line action (whatever its path says) on the copy, on `line` when given;
    // throws EngineError as the run would.
    void run(const Action& action, std::optional<qint64> line = std::nullopt);

    qsizetype line_count();
    // Line `number` (from 1) without its terminator; nothing beyond the last line.
    std::optional<std::string> line_text(qint64 number);
    // The copy's bytes now.
    QByteArray bytes();

private:
    QTemporaryDir _dir;
    QString _file;
    LineFileCache _cache;
};
