#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the AI read: each text that went to it (a live page, or what `zozir pack`
// printed) as a snapshot of the shared files' bytes, so that line numbers written
// against that text can be carried over to the files as they are now.
//
// One store per project, in the user's cache folder:
//   objects/<hash>          a file's bytes, named by their content: unchanged files
//                           cost nothing
//   snapshots/<ms>-<id>-... one snapshot: the text's id and each file's path and hash
//   reads/<id>              when the AI read the text with that id
// Several processes use a store at once: every file is written whole under a temporary
// name, flushed and renamed into place, and a lock keeps pruning away from a snapshot
// being written or read. The store keeps the newest `limits.snapshots` snapshots of the
// project (a tenth more between prunes, so that most snapshots prune nothing; unread
// ones go before read ones, and the newest `limits.kept_read` read ones stay), and all
// stores together stay under `limits.bytes`, the oldest going first. Its folders and
// files are the user's alone; it follows no links and reads nothing but regular files,
// and an object is used only while its bytes still match its name.
//
// A store that cannot be written (a full disk, a read-only cache) turns itself off
// with one console line; it never fails the pack, share or run that uses it.
class SnapshotStore
{
public:
    struct Limits
    {
        int snapshots = 100;
        qint64 bytes = qint64(256) << 20;
        // The newest read snapshots kept whatever the count of unread ones.
        int kept_read = 20;
    };

    // A file's bytes as the AI read them.
    struct Base
    {
        QString id;          // of the text that held them
        QDateTime created;   // when the text was made
        QDateTime read_at;   // when the AI read it; null when it was named without a read
        QByteArray bytes;
        bool named_unknown = false; // the text the instruction named is not in the store
        // The AI's text holds the file, but its bytes are gone or no longer what they
        // were: it cannot be checked (`bytes` is empty).
        bool untrusted = false;
    };

    // `project_root` names the store; `cache_folder` holds the stores of all projects.
    explicit SnapshotStore(QString project_root, QString cache_folder = default_folder());
    ~SnapshotStore();
    SnapshotStore(SnapshotStore&&) noexcept;
    SnapshotStore(const SnapshotStore&) = delete;
    SnapshotStore& operator=(const SnapshotStore&) = delete;

    // $XDG_CACHE_HOME/vantor-zozir (~/.cache/vantor-zozir).
    static QString default_folder();

    Limits limits;
    // The one line said when the store turns itself off; standard output by default.
    std::function<void(const QString&)> console;

    bool enabled() const { return _enabled; }
    const QString& folder() const { return _folder; }

    // Recording the text being built: its files are added as the text takes them, and
    // the finished text commits them. Returns the text's id; "" when the store is off.
    void begin();
    void add_file(const QString& path, QByteArrayView bytes);
    QString commit(QByteArrayView text);
    // The same for a text whose id was taken as it passed (TextId::Stream).
    QString commit_id(const QString& id);
    void abandon();

    // The AI read the text `id` at `at`.
    void mark_read(const QString& id, const QDateTime& at);
    // When the text `id` was read; null when never.
    QDateTime read_at(const QString& id) const;

    // The bytes of `path` as the AI read them: in the text `named` when it is given and
    // known, else in the newest read text that holds the file.
    std::optional<Base> base_for(const QString& path, const QString& named = {}) const;
    // The other read texts that hold `path` with other bytes than `base`, read at or
    // after `since` (null: none): texts that could as well be the one the AI used.
    // The newest few, newest first.
    std::vector<Base> other_reads(const QString& path, const Base& base, const QDateTime& since) const;

private:
    struct Manifest
    {
        QString id;
        QDateTime created;
        std::map<std::string, std::string> files; // path -> hash
    };
    struct Pending;
    class Lock;
    class Writer;
    // One store as pruning sees it: its snapshots, oldest first, and how many of them
    // use each object.
    struct Store
    {
        QString folder;
        std::vector<std::pair<QString, std::shared_ptr<const Manifest>>> snapshots;
        std::map<std::string, int> uses;
    };

    QString _path(const QString& relative) const { return _folder + QLatin1Char('/') + relative; }
    bool _open();
    void _remove_stale_temporary_files();
    void _fail(const QString& what, int error);
    std::vector<QString> _snapshot_names() const;
    const Manifest* _manifest(const QString& name) const;
    std::shared_ptr<const Manifest> _manifest_shared(const QString& name) const;
    static std::shared_ptr<const Manifest> _read_manifest(const QString& folder, const QString& name);
    std::optional<QByteArray> _object(const std::string& hash) const;
    void _prune(const QString& newest, bool kept_new_bytes);
    Store _load_store(const QString& folder) const;
    qint64 _drop(Store& store, const QString& name);
    void _prune_to_total(Store& mine, const QString& newest);

    QString _root_folder; // the folder of all stores
    QString _folder;      // this project's
    bool _enabled = true;
    bool _opened = false;
    std::unique_ptr<Pending> _pending;
    qint64 _written_since_size_check = 0;
    bool _size_checked = false;
    mutable std::map<QString, std::shared_ptr<const Manifest>> _manifests; // this store's, by file name
};
