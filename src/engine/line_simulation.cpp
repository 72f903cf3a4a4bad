#include "engine/line_simulation.h"

#include "engine/engine_error.h"
#include "engine/file_operator.h"
#include "engine/text_file.h"

#include <QFileInfo>

namespace {

const std::string NAME = "file";

} // namespace

LineSimulation::LineSimulation(QByteArrayView bytes)
{
    if (!_dir.isValid())
        throw EngineError(QStringLiteral("Cannot make a folder to check the lines in: %1").arg(_dir.errorString()));
    _file = QFileInfo(_dir.filePath(QString::fromStdString(NAME))).absoluteFilePath();
    text_file::write_bytes_atomic(_file, std::string_view(bytes.data(), size_t(bytes.size())),
                                  QString::fromStdString(NAME));
}

void LineSimulation::run(const Action& action)
{
    Action copy = action;
    copy.path.state = Action::State::Present;
    copy.path.value = NAME;
    FileOperator(copy, _dir.path(), &_cache).run();
}

qsizetype LineSimulation::line_count()
{
    return qsizetype(_cache.lines(_file, QString::fromStdString(NAME)).size());
}

std::optional<std::string> LineSimulation::line_text(qint64 number)
{
    const LineBuffer& lines = _cache.lines(_file, QString::fromStdString(NAME));
    if (number < 1 || number > qint64(lines.size()))
        return std::nullopt;
    return std::string(lines.text(std::size_t(number - 1)));
}

QByteArray LineSimulation::bytes()
{
    _cache.flush();
    return QByteArray::fromStdString(text_file::read_bytes(_file, QString::fromStdString(NAME)));
}
