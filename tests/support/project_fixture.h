#pragma once

#include "engine/action.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

// A temporary project folder with small helpers to lay out and inspect files.
class ProjectFixture
{
public:
    ProjectFixture() : _root(_dir.path() + QStringLiteral("/project")) { QDir().mkpath(_root); }

    const QString& root() const { return _root; }
    QString base() const { return _dir.path(); } // the folder around the project
    QString at(const QString& relative) const { return _root + QLatin1Char('/') + relative; }

    void write(const QString& relative, const QByteArray& bytes) const
    {
        const QString file = at(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        QVERIFY2(out.open(QIODevice::WriteOnly), qPrintable(file));
        out.write(bytes);
    }

    QByteArray read(const QString& relative) const
    {
        QFile in(at(relative));
        if (!in.open(QIODevice::ReadOnly))
            return QByteArray("<missing>");
        return in.readAll();
    }

    bool exists(const QString& relative) const { return QFileInfo(at(relative)).exists() || QFileInfo(at(relative)).isSymLink(); }

    // Every entry below the project, with its bytes for files: a snapshot to compare.
    QStringList snapshot() const
    {
        QStringList entries;
        const QDir root(_root);
        QDirIterator it(_root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            QString line = root.relativeFilePath(path);
            if (info.isSymLink())
                line += QStringLiteral(" -> ") + root.relativeFilePath(info.symLinkTarget());
            else if (info.isFile())
                line += QStringLiteral(" = ") + QString::fromLatin1(read(root.relativeFilePath(path)).toHex());
            entries.append(line);
        }
        entries.sort();
        return entries;
    }

private:
    QTemporaryDir _dir;
    QString _root;
};

inline nlohmann::ordered_json json(const char* text)
{
    return nlohmann::ordered_json::parse(text);
}

// The actions of a JSON array, as a backup file's are read.
inline ActionList actions_of(const char* text)
{
    ActionList actions;
    for (const nlohmann::ordered_json& action : json(text))
        actions.push_back(Action::from_json(action));
    return actions;
}

inline QString dump(const nlohmann::ordered_json& value)
{
    return QString::fromStdString(value.dump());
}

// A list of actions as the one JSON array a backup holds.
inline nlohmann::ordered_json to_json(const ActionList& actions)
{
    nlohmann::ordered_json array(nlohmann::ordered_json::value_t::array);
    for (const Action& action : actions)
        array.push_back(action.to_json());
    return array;
}

inline QString dump(const Action& action)
{
    std::string text;
    action.dump_to(text, -1, 0, false);
    return QString::fromStdString(text);
}

// Runs `work` while no file may grow beyond `bytes`: a write past that fails with
// EFBIG, which stands in for a full disk (and works for root, unlike permissions).
template <class Work>
void with_file_size_limit(rlim_t bytes, Work&& work)
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    work();
    ::setrlimit(RLIMIT_FSIZE, &saved);
}
