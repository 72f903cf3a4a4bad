/*
 * Runs line actions on an in-memory copy of a text and reads back what they leave. The constructor
 * creates an empty file in a temporary folder and preloads the text into the line cache under that
 * file's path. Every run and every reader works through this one cache, so the readers answer from
 * it, not from the empty file on disk.
 */
#include "engine/line_simulation.h"

#include "engine/engine_error.h"
#include "engine/file_operator.h"
#include "engine/text_file.h"

#include <QFile>
#include <QFileInfo>

namespace {

const std::string NAME = "file";

} // namespace

LineSimulation::LineSimulation(QByteArrayView bytes)
{
    if (!_dir.isValid())
        throw EngineError(QStringLiteral("Cannot make a folder to check the lines in: %1").arg(_dir.errorString()));
    _file = QFileInfo(_dir.filePath(QString::fromStdString(NAME))).absoluteFilePath();
    // The file must exist for the actions to find it; its lines live in memory.
    QFile file(_file);
    if (!file.open(QIODevice::WriteOnly))
        throw EngineError(QStringLiteral("Cannot make a file to check the lines in: %1").arg(file.errorString()));
    file.close();
    const std::string text(bytes.data(), size_t(bytes.size()));
    if (const std::optional<std::size_t> bad = text_file::invalid_utf8_offset(text))
        throw EngineError(QStringLiteral("The file is not UTF-8 text (byte %1).").arg(*bad));
    _cache.preload(_file, QString::fromStdString(NAME), text);
}

void LineSimulation::run(const Action& action, std::optional<qint64> line)
{
    Action copy = action;
    copy.path.state = Action::State::Present;
    copy.path.value = NAME;
    // `line` only replaces a line number the action already has; an action without one runs as it
    // is, even when `line` is given.
    if (line && copy.line.present())
        copy.line.value = *line;
    try {
        FileOperator(copy, _dir.path(), &_cache).run();
    } catch (const EngineError& error) {
        // Said of the file the action names, not of the copy.
        QString message = error.message();
        // The quotes are part of the search, so a bare "file" elsewhere in the message stays.
        message.replace(QStringLiteral("'%1'").arg(QString::fromStdString(NAME)),
                        QStringLiteral("'%1'").arg(QString::fromStdString(action.path.value)));
        throw EngineError(message);
    }
}

qsizetype LineSimulation::line_count()
{
    return qsizetype(_cache.lines(_file, QString::fromStdString(NAME)).size());
}

std::optional<std::string> LineSimulation::line_text(qint64 number)
{
    const LineBuffer& lines = _cache.lines(_file, QString::fromStdString(NAME));
    // Checked before the cast: number 0 would wrap to a huge unsigned index. With 3 lines, 1 to 3
    // are valid.
    if (number < 1 || number > qint64(lines.size()))
        return std::nullopt;
    return std::string(lines.text(std::size_t(number - 1)));
}

QByteArray LineSimulation::bytes()
{
    return QByteArray::fromStdString(_cache.text());
}
