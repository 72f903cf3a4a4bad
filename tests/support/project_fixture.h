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
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/resource.h>
#endif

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

// Text as the program writes it to a file: every LF as the platform's line separator.
inline QByteArray native_text(QByteArray text)
{
#ifdef Q_OS_WIN
    text.replace("\n", "\r\n");
#endif
    return text;
}

// A symbolic link at `link` to `target` (relative to the link's folder, or absolute).
// Windows makes them only for administrators or in developer mode: a test that needs
// them starts with NEEDS_LINKS.
inline bool make_link(const QString& target, const QString& link)
{
#ifdef Q_OS_WIN
    const QString absolute = QDir(QFileInfo(link).absolutePath()).absoluteFilePath(target);
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (QFileInfo(absolute).isDir())
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    const QString native_target = QDir::toNativeSeparators(target);
    const QString native_link = QDir::toNativeSeparators(link);
    return ::CreateSymbolicLinkW(reinterpret_cast<LPCWSTR>(native_link.utf16()),
                                 reinterpret_cast<LPCWSTR>(native_target.utf16()), flags);
#else
    return QFile::link(target, link);
#endif
}

inline bool links_can_be_made()
{
    static const bool can = [] {
        QTemporaryDir dir;
        QDir(dir.path()).mkdir(QStringLiteral("a"));
        return make_link(QStringLiteral("a"), dir.filePath(QStringLiteral("b"))) &&
               QFileInfo(dir.filePath(QStringLiteral("b"))).isSymLink();
    }();
    return can;
}

#define NEEDS_LINKS()                                                                                  \
    do {                                                                                               \
        if (!links_can_be_made())                                                                      \
            QSKIP("This system makes symbolic links for administrators or in developer mode only.");  \
    } while (false)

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
// Windows has no such limit: a test that needs one starts with NEEDS_FILE_SIZE_LIMIT.
#ifdef Q_OS_WIN
#define NEEDS_FILE_SIZE_LIMIT() QSKIP("Windows has no file size limit to stand in for a full disk.")
template <class Work>
void with_file_size_limit(long long, Work&&)
{
}
#else
#define NEEDS_FILE_SIZE_LIMIT()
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
#endif
