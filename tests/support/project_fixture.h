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

inline Action json(const char* text)
{
    return Action::parse(text);
}

inline QString dump(const Action& value)
{
    return QString::fromStdString(value.dump());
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
