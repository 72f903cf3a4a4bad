#include "engine/backup_file.h"

#include "engine/sys_io.h"
#include "engine/engine_error.h"
#include "engine/json_text.h"
#include "engine/run_result.h"
#include "engine/text_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>

QString BackupFile::file_name_for(const QString& instruction_file)
{
    const QString name = QFileInfo(instruction_file).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // As for "changes.final.json"; a leading dot (".hidden") or a trailing one is no suffix.
    if (dot > 0 && dot < name.size() - 1)
        return name.left(dot) + QStringLiteral(".bak");
    return name + QStringLiteral(".bak");
}

// As nlohmann's dump(4, ' ', true) writes the array. ensure_ascii escapes exactly what
// the format asks for: quotes, backslashes and the short escapes, every other character
// outside U+0020..U+007E as lowercase \uXXXX, characters beyond U+FFFF as surrogate pairs.
std::string BackupFile::serialize(const ActionList& reverse_actions)
{
    if (reverse_actions.empty())
        return "[]";
    std::string text = "[";
    for (const Action& action : reverse_actions) {
        text += text.size() == 1 ? "\n    " : ",\n    ";
        action.dump_to(text, 4, 1, true);
    }
    text += "\n]";
    return text;
}

void BackupFile::save_backup(const QString& file, ActionList& reverse_actions)
{
    const QString shown = QFileInfo(file).fileName();
    const QString folder = QFileInfo(file).absolutePath();
    if (sys::mkdir(sys::encode(folder).constData(), 0777) != 0 && errno != EEXIST)
        throw EngineError(text_file::system_error(errno, BACKUP_DIR));
    std::reverse(reverse_actions.begin(), reverse_actions.end());
    std::string text;
    try {
        text = serialize(reverse_actions);
    } catch (const nlohmann::ordered_json::exception& error) {
        throw EngineError(QString::fromUtf8(error.what()));
    }
    move_aside(file);
    // Escaped texts hold no raw LF, so only the layout's line breaks become the platform's.
    text_file::write_atomic(file, text, BACKUP_DIR + QLatin1Char('/') + shown);
}

// Renamed, never copied: a kill between this and the new backup's write leaves the
// older backup under its numbered name and nothing lost.
void BackupFile::move_aside(const QString& file)
{
    const QFileInfo info(file);
    if (!info.isFile()) // nothing there, or something the write will refuse
        return;
    const QString prefix = info.fileName() + QStringLiteral(".~");
    int highest = 0;
    for (const QString& name : info.dir().entryList({prefix + QStringLiteral("*~")}, QDir::Files | QDir::Hidden)) {
        bool number = false;
        const int value = name.mid(prefix.size()).chopped(1).toInt(&number);
        if (number)
            highest = std::max(highest, value);
    }
    const QString older = info.dir().filePath(prefix + QString::number(highest + 1) + QLatin1Char('~'));
    if (sys::rename(sys::encode(file).constData(), sys::encode(older).constData()) != 0)
        throw EngineError(text_file::system_error(errno, BACKUP_DIR + QLatin1Char('/') + info.fileName()));
    RunResult::move_aside(file, older);
}

ActionList BackupFile::read(const QString& file)
{
    try {
        const std::string text = text_file::read(file, QFileInfo(file).fileName());
        const nlohmann::ordered_json parsed = parse_json(text);
        if (!parsed.is_array())
            throw EngineError(QStringLiteral("The backup file does not hold a list of actions."));
        ActionList actions;
        actions.reserve(parsed.size());
        for (const nlohmann::ordered_json& action : parsed)
            actions.push_back(Action::from_json(action));
        return actions;
    } catch (const std::bad_alloc&) {
        throw EngineError(QStringLiteral("There is not enough memory to read the backup file."));
    }
}

QString BackupFile::keep_answer(const QString& project_root, std::string_view json, const QDateTime& now)
{
    const QString folder = QDir(project_root).filePath(BACKUP_DIR);
    if (sys::mkdir(sys::encode(folder).constData(), 0777) != 0 && errno != EEXIST)
        throw EngineError(text_file::system_error(errno, BACKUP_DIR));
    const QString stem = QStringLiteral("answer-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = stem + QStringLiteral(".json");
    for (int number = 2; QFileInfo::exists(QDir(folder).filePath(name)); ++number)
        name = QStringLiteral("%1-%2.json").arg(stem).arg(number);
    const QString file = QDir(folder).filePath(name);
    text_file::write_bytes_atomic(file, json, BACKUP_DIR + QLatin1Char('/') + name);
    return file;
}
