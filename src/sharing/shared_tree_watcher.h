#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

class PathVisibility;
class QSocketNotifier;

// Tells when something shared may have changed on disk: a file saved (also by writing
// a new file and renaming it over the old one), created, deleted or renamed, a folder
// added or removed below a shared folder. It watches, with the kernel's notifications,
// only the folders that can hold shared files: shared folders with everything below
// them and the folders on the way to shared entries, and the folders of the files that
// shared links lead to, wherever they are. Changes of unshared entries in those
// folders are dropped when they arrive. A project folder that is moved away or deleted
// is looked for again, and once a folder stands at its path again, that one is
// watched. When the system's watch limit is reached, it says so once, lets go of its
// watches and rescans the shared set periodically instead.
// On Linux a folder's watch is inotify's (shared_tree_watcher_inotify.cpp); on Windows
// the shared set is rescanned (shared_tree_watcher_windows.cpp).
class SharedTreeWatcher : public QObject
{
    Q_OBJECT

public:
    // `visibility` must outlive the watcher; the watcher reads it as it is when events arrive.
    SharedTreeWatcher(QString root, const PathVisibility& visibility, QObject* parent = nullptr);
    ~SharedTreeWatcher() override;

    // Watches what can hold shared files now; after the shared set changed.
    void rewatch();

    // Folders watched now, and whether the periodic rescan stands in for watches.
    int watch_count() const { return int(_paths.size()); }
    bool polling() const { return _poll_timer.isActive(); }

    // Settings: where the one line about the watch limit goes, the shortest time
    // between two rescans, and a limit of watches below the system's (for tests).
    std::function<void(const QString&)> console;
    std::chrono::milliseconds rescan_interval{2000};
    std::chrono::milliseconds root_check_interval{500};
    std::optional<int> watch_limit;

signals:
    // Something shared may have changed; emitted for every such event, unthrottled.
    void changed();

private:
    void _read_events();
    void _on_event(int wd, std::uint32_t mask, const char* name);
    bool _watch(const std::string& relative);
    int _add_watch(const QByteArray& folder);
    void _watch_target(int folder, const char* name);
    void _remove_watch(int wd);
    void _check_root();
    void _watch_below(const std::string& relative);
    void _forget_below(const std::string& relative);
    void _forget_all();
    void _start_polling();
    void _rescan();
    std::size_t _signature() const;

    QString _root;
    QByteArray _native_root;
    const PathVisibility& _visibility;
    int _fd = -1;
    QSocketNotifier* _notifier = nullptr;
    std::unordered_map<int, std::string> _paths; // watch -> folder, "" for the root
    std::map<std::string, int> _watches;         // folder -> watch, in path order
    // Watches of the folders that hold the files shared links lead to, with those names.
    std::unordered_map<int, std::set<std::string>> _targets;
    std::pair<std::uint64_t, std::uint64_t> _root_identity{};
    QTimer _root_timer;
    bool _limit_reached = false;
    bool _limit_told = false;
    QTimer _poll_timer;
    std::size_t _last_signature = 0;
};
