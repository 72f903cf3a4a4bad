#pragma once

#include <QString>
#include <QStringList>

#include <string>

// A path of an action, taken against the project root and checked to stay inside it.
//
// The check resolves every symbolic link the way the kernel would (a link in the
// middle, a link that ends the path, a dangling link) and compares the result with
// the canonical root component by component, so neither "../x", "/x", a link to
// "/etc" nor a sibling folder that merely starts with the root's name gets through.
class ProjectPath
{
public:
    // Throws EngineError when the path is absolute, climbs above the root, is the
    // root itself, or resolves to a place outside the root; on Windows also when it
    // breaks one of Windows' rules for names (windows_problem).
    ProjectPath(const QString& canonical_root, const QString& path);

    // Repeated separators and "." components dropped, no trailing separator, ".." kept.
    static QString normalize(const QString& path);

    // normalize() of UTF-8 paths that come in runs (the actions of one instruction
    // share their path): the last one is remembered.
    class Normalizer
    {
    public:
        const QString& operator()(const std::string& path);

    private:
        std::string _last;
        QString _normalized;
        bool _any = false;
    };

    // Why Windows cannot take `path` as a path inside the project, empty when it can: a
    // drive ("C:\\", "C:foo"), a network share or device ("\\\\server\\share", "\\\\?\\"),
    // "\\" as a separator, a name Windows keeps for a device ("CON", "aux.txt", "COM1"), a
    // name ending in a dot or a space, an alternate data stream ("file.txt:stream") or
    // a character no Windows name may hold. Checked on Windows only; elsewhere such a
    // path keeps its plain meaning.
    static QString windows_problem(const QString& path);

    // The normalized relative path, as messages and reverse actions show it.
    const QString& shown() const { return _shown; }
    // The entry itself: links in its folders resolved, a link at its end not followed.
    const QString& entry() const { return _entry; }
    // Every link resolved: where reading and writing the file's content lands.
    const QString& target() const { return _target; }
    // Whether the entry exists (a dangling link does).
    bool entry_exists() const { return _entry_exists; }
    // Whether the file or folder the path finally leads to exists.
    bool target_exists() const { return _target_exists; }
    // errno of a folder on the way that is missing or not a folder; 0 when the place can be reached.
    int unreachable_error() const { return _unreachable_error; }

private:
    struct Walk
    {
        QStringList parts;
        bool exists = false;
        bool is_link = false;
        int error = 0;
    };
    static Walk walk(QStringList parts, QStringList pending, bool follow_last, const QString& shown);
    static bool lies_below(const QStringList& parts, const QStringList& root);

    QString _shown;
    QString _entry;
    QString _target;
    bool _entry_exists = false;
    bool _target_exists = false;
    int _unreachable_error = 0;
};
