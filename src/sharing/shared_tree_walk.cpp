#include "sharing/shared_tree_walk.h"

#include "engine/sys_io.h"
#include "engine/text_file.h"
#include "sharing/path_visibility.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace {

struct Entry
{
    std::string name;
    unsigned char type;
    std::string order; // what the entries sort by
};

// Byte order of UTF-8 names is code point order; std::string compares bytes unsigned.
// Windows orders names without regard to case: there they sort lower-cased, the name
// itself deciding between names that differ in case only.
std::string order_of(const char* name)
{
#ifdef Q_OS_WIN
    return QString::fromUtf8(name).toLower().toStdString();
#else
    Q_UNUSED(name)
    return {};
#endif
}

struct CloseFolder
{
    void operator()(sys::Dir* dir) const { sys::closedir(dir); }
};

// One open folder of the walk, its entries in order and the next one to visit.
struct Level
{
    std::unique_ptr<sys::Dir, CloseFolder> dir;
    std::vector<Entry> entries;
    size_t next;
    size_t path_length; // of the folder's relative path, 0 for the root
};

// Takes ownership of `fd`. Nothing when the folder cannot be read.
std::optional<Level> open_level(int fd, size_t path_length)
{
    sys::Dir* dir = fd < 0 ? nullptr : sys::fdopendir(fd);
    if (!dir) {
        if (fd >= 0)
            sys::close(fd);
        return std::nullopt;
    }
    Level level{std::unique_ptr<sys::Dir, CloseFolder>(dir), {}, 0, path_length};
    while (const sys::DirEntry* entry = sys::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        level.entries.push_back({name, entry->d_type, order_of(name)});
    }
    std::sort(level.entries.begin(), level.entries.end(),
              [](const Entry& a, const Entry& b) { return std::tie(a.order, a.name) < std::tie(b.order, b.name); });
    return level;
}

unsigned char entry_type(int folder, const Entry& entry)
{
    if (entry.type != DT_UNKNOWN)
        return entry.type;
    sys::Stat info {};
    if (sys::fstatat(folder, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return DT_UNKNOWN;
    return IFTODT(info.st_mode);
}

bool is_regular_file(int folder, const Entry& entry, unsigned char type)
{
    if (type == DT_REG)
        return true;
    if (type != DT_LNK)
        return false;
    sys::Stat info {};
    return sys::fstatat(folder, entry.name.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode);
}

} // namespace

void SharedTreeWalk::walk(const QString& root, const PathVisibility& visibility, const FolderVisit& on_folder,
                          const FileVisit& on_file, const std::string& from)
{
    if (!visibility.may_hold_shared_entry(from.empty() ? QStringLiteral(".") : QString::fromUtf8(from)))
        return;
    QByteArray native_start = sys::encode(root);
    if (!from.empty())
        native_start += '/' + QByteArray::fromStdString(from);
    // The starting folder itself may be a link only when it is the root.
    const int start_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (from.empty() ? 0 : O_NOFOLLOW);
    std::optional<Level> first = open_level(sys::open(native_start.constData(), start_flags), from.size());
    if (!first)
        return;
    std::string path = from; // relative path of the current entry, UTF-8 bytes as the names are
    if (on_folder)
        on_folder(path);
    std::vector<Level> stack;
    stack.push_back(std::move(*first));

    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.entries.size()) {
            stack.pop_back();
            continue;
        }
        const Entry& entry = level.entries[level.next++];
        const int folder = sys::dirfd(level.dir.get());
        path.resize(level.path_length);
        if (!path.empty())
            path += '/';
        path += entry.name;
        const QString relative = QString::fromUtf8(path);
        const unsigned char type = entry_type(folder, entry);

        if (type == DT_DIR) {
            if (!visibility.may_hold_shared_entry(relative))
                continue;
            const int fd = sys::openat(folder, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (std::optional<Level> child = open_level(fd, path.size())) {
                if (on_folder)
                    on_folder(path);
                stack.push_back(std::move(*child)); // `level` and `entry` are not used again
            }
            continue;
        }
        // A write of this program in progress, or one a kill cut short: never shared.
        if (text_file::is_temp_name(entry.name))
            continue;
        if (on_file && is_regular_file(folder, entry, type) && visibility.is_path_visible(relative))
            on_file(folder, entry.name.c_str(), path, type == DT_LNK);
    }
}
