// The Windows half of sys_io.h.

#include "engine/sys_io.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cstring>
#include <io.h>
#include <memory>
#include <string>

#include <windows.h>

namespace sys {

namespace {

// UTF-8 path in, the wide absolute path with the "\\?\" prefix out, which takes every
// name as it is and has no 260 character limit.
std::wstring wide(const char* path)
{
    // Callers pass UTF-8 with forward slashes; the prefixed form takes backslashes alone, so they
    // are swapped first.
    QString text = QString::fromUtf8(path);
    text.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (text.startsWith(QStringLiteral("\\\\?\\")))
        return text.toStdWString();
    // Relative parts and ".." are resolved before the prefix goes on, since Windows no longer
    // interprets them behind it: "C:/a/../b" becomes "\\?\C:\b".
    const std::wstring given = text.toStdWString();
    std::wstring full(std::max<DWORD>(MAX_PATH, DWORD(given.size()) + MAX_PATH), L'\0');
    for (;;) {
        const DWORD length = ::GetFullPathNameW(given.c_str(), DWORD(full.size()), full.data(), nullptr);
        if (length == 0)
            return given;
        // On success the length leaves out the terminating null, so it is below the buffer size.
        // When the buffer is too small, the call returns the size it needs instead, and the loop
        // goes round once more with that much room.
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length + 1);
    }
    // A network path needs its own form: "\\srv\share\x" loses its two leading backslashes and
    // becomes "\\?\UNC\srv\share\x".
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// Folds Windows error codes into the errno values that callers test. Whatever has no case here
// comes out as EIO, so a caller that needs to tell a new error apart needs a case for it.
int error_number(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
        return ENOENT;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    default:
        return EIO;
    }
}

// The default argument is evaluated where fail is called, so it picks up the error of the call
// just before. If another system call comes in between, save the error first and pass it in, as
// stat_path and rename do.
int fail(DWORD error = ::GetLastError())
{
    errno = error_number(error);
    return -1;
}

// A path whose folder is missing gives ERROR_PATH_NOT_FOUND; where a file stands in
// place of one of its folders, POSIX says ENOTDIR, which callers tell apart.
int fail_at(const char* path, DWORD error = ::GetLastError())
{
    // Windows refuses file operations on a folder with "access denied". The attributes tell that
    // case from a real lack of rights, so that opening or unlinking a folder gives EISDIR and not
    // EACCES.
    if (error == ERROR_ACCESS_DENIED) {
        const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            errno = EISDIR;
            return -1;
        }
    }
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY) {
        std::wstring prefix = wide(path);
        // Walks up to the nearest ancestor that exists; a file there means ENOTDIR, a folder
        // leaves the error as it was. With a file at C:\a and the path C:\a\b\c, C:\a\b is not
        // found and C:\a then decides. The bound of 7 stops at the root: in "\\?\C:\" the last
        // backslash has index 6, in "\\?\UNC\" index 7.
        for (auto slash = prefix.rfind(L'\\'); slash != std::wstring::npos && slash > 7; slash = prefix.rfind(L'\\')) {
            prefix.resize(slash);
            const DWORD attributes = ::GetFileAttributesW(prefix.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES)
                continue;
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                errno = ENOTDIR;
                return -1;
            }
            break;
        }
    }
    // Uses the error handed in, because the attribute queries above may have replaced the thread's
    // last error.
    return fail(error);
}

// The handle still belongs to the descriptor: it must not be closed here or by the caller, and it
// ends with close(fd).
HANDLE handle_of(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

QByteArray path_of_handle(HANDLE handle);

std::int64_t unix_nanoseconds(std::int64_t file_time)
{
    // 100 ns ticks since 1601.
    return (file_time - 116444736000000000LL) * 100;
}

// Splits into whole seconds and the rest: 1500000000 ns gives {1, 500000000}.
TimeSpec time_spec(std::int64_t file_time)
{
    const std::int64_t ns = unix_nanoseconds(file_time);
    return {ns / 1000000000, long(ns % 1000000000)};
}

// Shared by fstat, stat and lstat. It needs two queries, as the first gives size, link count and
// identity but no change time, which comes from the second. The handle stays open and remains the
// caller's.
int stat_handle(HANDLE handle, Stat* info, bool report_links)
{
    BY_HANDLE_FILE_INFORMATION file {};
    FILE_BASIC_INFO basic {};
    if (!::GetFileInformationByHandle(handle, &file) ||
        !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return fail();
    *info = Stat();
    // Tested before the folder bit, because a link to a folder carries both attributes. Junctions
    // are reparse points as well and are reported as links too.
    if (report_links && (file.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        info->st_mode = S_IFLNK | 0777;
    else if (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        info->st_mode = S_IFDIR | 0700;
    else
        info->st_mode = S_IFREG | ((file.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0400 : 0600);
    // The size comes in two 32-bit halves, and the high one must be widened before the shift: high
    // 1 and low 5 make 4294967301.
    info->st_size = (std::int64_t(file.nFileSizeHigh) << 32) | file.nFileSizeLow;
    // write_bytes_atomic relies on this count: above 1 it writes in place, since a rename would
    // detach the file from its other names.
    info->st_nlink = file.nNumberOfLinks;
    info->st_dev = file.dwVolumeSerialNumber;
    info->st_ino = (std::uint64_t(file.nFileIndexHigh) << 32) | file.nFileIndexLow;
    info->st_mtim = time_spec(basic.LastWriteTime.QuadPart);
    info->st_ctim = time_spec(basic.ChangeTime.QuadPart);
    return 0;
}

// Opens what `path` names for its attributes alone; links followed unless asked not to.
HANDLE open_for_attributes(const char* path, bool follow)
{
    // Without FILE_FLAG_BACKUP_SEMANTICS CreateFileW opens no folders. Failure is
    // INVALID_HANDLE_VALUE, not null, and a valid handle is the caller's to close.
    return ::CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

int stat_path(const char* path, Stat* info, bool follow)
{
    const HANDLE handle = open_for_attributes(path, follow);
    if (handle == INVALID_HANDLE_VALUE)
        return fail_at(path);
    const int result = stat_handle(handle, info, !follow);
    // Kept before CloseHandle, which may change the last error; errno is then set from the kept
    // value.
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    if (result != 0)
        errno = error_number(error);
    return result;
}

// Stands in for the folder-relative system calls: the descriptor is turned back into a path and
// the name appended. An empty result means failure, with errno already set by path_of.
QByteArray joined(int folder, const char* name)
{
    const QByteArray base = path_of(folder);
    if (base.isEmpty())
        return {};
    return base + '/' + name;
}

} // namespace

// An open folder listing that runs one entry ahead: `data` holds the entry the next readdir will
// hand out, and `pending` says whether there is one. It owns both `fd` and `find`, which closedir
// releases.
struct Dir
{
    int fd = -1;
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data {};
    bool pending = false;
    // Reused by every readdir on this Dir, so a returned entry holds only until the next call or
    // closedir.
    DirEntry entry {};
};

QByteArray encode(const QString& path)
{
    return path.toUtf8();
}

QString decode(const QByteArray& path)
{
    return QString::fromUtf8(path);
}

// Translates POSIX flags into a CreateFileW call, checks what was opened, then wraps the handle in
// a CRT descriptor. The mode argument has no effect here.
int open(const char* path, int flags, int)
{
    DWORD access = 0;
    switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
    case O_WRONLY:
        access = GENERIC_WRITE;
        break;
    case O_RDWR:
        access = GENERIC_READ | GENERIC_WRITE;
        break;
    default:
        access = GENERIC_READ;
    }
    // Replaces the access chosen above: a folder is opened for listing and attributes, an O_PATH
    // descriptor for attributes alone, so the latter cannot be read from.
    if (flags & (O_DIRECTORY | O_PATH))
        access = FILE_READ_ATTRIBUTES | (flags & O_PATH ? 0 : FILE_LIST_DIRECTORY);
    // O_EXCL counts only together with O_CREAT. The combined cases must come before the single
    // flags, or O_CREAT with O_TRUNC would open an old file without emptying it.
    DWORD disposition = OPEN_EXISTING;
    if ((flags & O_CREAT) && (flags & O_EXCL))
        disposition = CREATE_NEW;
    else if ((flags & O_CREAT) && (flags & O_TRUNC))
        disposition = CREATE_ALWAYS;
    else if (flags & O_CREAT)
        disposition = OPEN_ALWAYS;
    else if (flags & O_TRUNC)
        disposition = TRUNCATE_EXISTING;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (flags & (O_DIRECTORY | O_PATH))
        attributes |= FILE_FLAG_BACKUP_SEMANTICS;
    // Opens a link itself and not its target. O_NOFOLLOW needs this so that the check below can
    // see the link; O_EXCL must not create a file through one.
    if (flags & (O_NOFOLLOW | O_EXCL))
        attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
    // Shared for deleting too, so that a file open here can be renamed or removed, as
    // POSIX allows.
    const HANDLE handle = ::CreateFileW(wide(path).c_str(), access,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        disposition, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail_at(path);
    // Looks at the open handle rather than the path, so the answer concerns the very object that
    // was opened. The link test comes first: with O_NOFOLLOW and O_DIRECTORY, a link to a folder
    // gives ELOOP.
    BY_HANDLE_FILE_INFORMATION file {};
    if (::GetFileInformationByHandle(handle, &file)) {
        const bool folder = file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        const bool link = file.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        int error = 0;
        if ((flags & O_NOFOLLOW) && link)
            error = ELOOP;
        else if ((flags & O_DIRECTORY) && !folder)
            error = ENOTDIR;
        else if (!(flags & (O_DIRECTORY | O_PATH)) && folder)
            error = EISDIR;
        if (error != 0) {
            ::CloseHandle(handle);
            errno = error;
            return -1;
        }
    }
    // Binary, so that the CRT leaves line ends alone; write_atomic puts in the CR itself.
    int crt_flags = _O_BINARY | _O_NOINHERIT;
    if (flags & O_APPEND)
        crt_flags |= _O_APPEND;
    if ((flags & (O_RDONLY | O_WRONLY | O_RDWR)) == O_RDONLY || (flags & (O_DIRECTORY | O_PATH)))
        crt_flags |= _O_RDONLY;
    // From here the descriptor owns the handle, and _close ends both. If no descriptor can be had,
    // the handle is still ours and must be closed.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), crt_flags);
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

int openat(int folder, const char* name, int flags, int mode)
{
    const QByteArray path = joined(folder, name);
    if (path.isEmpty())
        return -1;
    return open(path.constData(), flags, mode);
}

int close(int fd)
{
    return ::_close(fd);
}

// The CRT takes an unsigned count and returns an int, so one call moves at most 1 GiB. A larger
// request comes back short, and callers must loop until they get 0.
long long read(int fd, void* buffer, std::size_t size)
{
    return ::_read(fd, buffer, unsigned(std::min<std::size_t>(size, 1u << 30)));
}

// Capped like read, so a short count is no error; write_all goes on with the rest.
long long write(int fd, const void* bytes, std::size_t size)
{
    return ::_write(fd, bytes, unsigned(std::min<std::size_t>(size, 1u << 30)));
}

long long lseek(int fd, long long offset, int whence)
{
    return ::_lseeki64(fd, offset, whence);
}

int ftruncate(int fd, long long size)
{
    // This call returns the error code itself, not -1, hence the translation.
    const errno_t error = ::_chsize_s(fd, size);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

// FlushFileBuffers needs a handle with write access; a descriptor opened with O_RDONLY fails here.
int sync_data(int fd)
{
    return ::FlushFileBuffers(handle_of(fd)) ? 0 : fail();
}

// Locks the largest possible range from offset 0, which covers the file however it grows. Windows
// enforces the lock: while LOCK_EX is held, reads and writes through another handle fail.
// Unlocking must name exactly the same range.
int flock(int fd, int operation)
{
    const HANDLE handle = handle_of(fd);
    OVERLAPPED whole {};
    if (operation & LOCK_UN)
        return ::UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole) ? 0 : fail();
    DWORD lock = (operation & LOCK_EX) ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (operation & LOCK_NB)
        lock |= LOCKFILE_FAIL_IMMEDIATELY;
    if (::LockFileEx(handle, lock, 0, MAXDWORD, MAXDWORD, &whole))
        return 0;
    const DWORD error = ::GetLastError();
    // A lock held by someone else is told apart from real errors; error_number alone would make it
    // EACCES.
    errno = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EWOULDBLOCK : error_number(error);
    return -1;
}

// Passes false for links, so a descriptor shows up as a file or a folder.
int fstat(int fd, Stat* info)
{
    return stat_handle(handle_of(fd), info, false);
}

int stat(const char* path, Stat* info)
{
    return stat_path(path, info, true);
}

int lstat(const char* path, Stat* info)
{
    return stat_path(path, info, false);
}

int fstatat(int folder, const char* name, Stat* info, int flags)
{
    const QByteArray path = joined(folder, name);
    if (path.isEmpty())
        return -1;
    return stat_path(path.constData(), info, !(flags & AT_SYMLINK_NOFOLLOW));
}

int mkdir(const char* path, int)
{
    return ::CreateDirectoryW(wide(path).c_str(), nullptr) ? 0 : fail_at(path);
}

// Uses fail and not fail_at, which would turn a refusal into EISDIR because the path is a folder.
int rmdir(const char* path)
{
    return ::RemoveDirectoryW(wide(path).c_str()) ? 0 : fail();
}

int unlink(const char* path)
{
    return ::DeleteFileW(wide(path).c_str()) ? 0 : fail_at(path);
}

// The flags are ignored, so this removes files and not folders. It works while the file is still
// open through sys::open, which shares it for deletion; remove_stale_temp_files depends on that.
int unlinkat(int folder, const char* name, int)
{
    const QByteArray path = joined(folder, name);
    if (path.isEmpty())
        return -1;
    return unlink(path.constData());
}

int rename(const char* from, const char* to)
{
    const std::wstring source = wide(from);
    const std::wstring target = wide(to);
    // Another program (a virus scanner, an indexer, an editor) may hold the target
    // open for a moment: try again briefly, then fail cleanly.
    for (int attempt = 0;; ++attempt) {
        // Replaces an existing target and returns once the move has reached the disk. Copying is
        // not allowed, so a move to another volume fails.
        if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return 0;
        const DWORD error = ::GetLastError();
        // Attempts 0 to 20 make 21 tries with 20 pauses of 50 ms, so the calling thread can be
        // held for about a second. Other errors end the loop at once.
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 20)
            return fail_at(to, error);
        ::Sleep(50);
    }
}

long long readlink(const char* path, char* buffer, std::size_t size)
{
    Stat info;
    if (lstat(path, &info) != 0)
        return -1;
    // Without this test an ordinary file would yield its own path, where POSIX asks for EINVAL.
    if (!S_ISLNK(info.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    // The final target, absolute: what the link leads to once every link is followed.
    const HANDLE handle = open_for_attributes(path, true);
    // A link whose target is gone ends here, as this open follows it.
    if (handle == INVALID_HANDLE_VALUE)
        return fail();
    const QByteArray target = path_of_handle(handle);
    ::CloseHandle(handle);
    if (target.isEmpty())
        return -1;
    // As in POSIX, a longer target is cut to `size` and no terminating null is written; the return
    // value is the length.
    const std::size_t length = std::min<std::size_t>(size, std::size_t(target.size()));
    std::memcpy(buffer, target.constData(), length);
    return (long long)length;
}

// Writes the chosen name into the caller's buffer, which must be writable and end in "XXXXXX".
int mkstemp(char* name_template)
{
    const std::size_t length = std::strlen(name_template);
    if (length < 6 || std::strcmp(name_template + length - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return -1;
    }
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The array has 63 bytes with its null, so bounded(62) picks an index from 0 to 61 and
        // never the null.
        for (std::size_t i = length - 6; i < length; ++i)
            name_template[i] = LETTERS[QRandomGenerator::system()->bounded(int(sizeof LETTERS - 1))];
        const int fd = open(name_template, O_RDWR | O_CREAT | O_EXCL, 0600);
        // Only a name already taken is worth another try; any other error would repeat. O_EXCL
        // makes sure that the file is new.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Takes over `fd` only on success. When it returns null the descriptor still belongs to the
// caller, which is why opendir closes it.
Dir* fdopendir(int fd)
{
    const QByteArray path = path_of(fd);
    if (path.isEmpty())
        return nullptr;
    auto dir = std::make_unique<Dir>();
    dir->find = ::FindFirstFileExW(wide((path + "/*").constData()).c_str(), FindExInfoBasic, &dir->data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (dir->find == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // Nothing found is an empty listing and no failure: an empty drive root has not even "."
        // and "..". `find` then stays invalid and `pending` false.
        if (error != ERROR_FILE_NOT_FOUND)
            return fail(error), nullptr;
    } else {
        dir->pending = true;
    }
    dir->fd = fd;
    return dir.release();
}

Dir* opendir(const char* path)
{
    const int fd = open(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return nullptr;
    Dir* dir = fdopendir(fd);
    if (!dir)
        ::_close(fd);
    return dir;
}

DirEntry* readdir(Dir* dir)
{
    if (!dir->pending)
        return nullptr;
    const QByteArray name = QString::fromWCharArray(dir->data.cFileName).toUtf8();
    // A UTF-8 name can be longer than d_name; it is cut to leave room for the null.
    const std::size_t length = std::min<std::size_t>(std::size_t(name.size()), sizeof dir->entry.d_name - 1);
    std::memcpy(dir->entry.d_name, name.constData(), length);
    dir->entry.d_name[length] = '\0';
    const DWORD attributes = dir->data.dwFileAttributes;
    dir->entry.d_type = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? DT_LNK
                        : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? DT_DIR
                                                                    : DT_REG;
    // Fetched only after the current entry has been copied out, since it overwrites `data`. When
    // it returns false, the next readdir gives null.
    dir->pending = ::FindNextFileW(dir->find, &dir->data);
    return &dir->entry;
}

// Also closes the descriptor given to fdopendir, so one got from dirfd is no longer valid
// afterwards.
int closedir(Dir* dir)
{
    if (dir->find != INVALID_HANDLE_VALUE)
        ::FindClose(dir->find);
    ::_close(dir->fd);
    delete dir;
    return 0;
}

int dirfd(Dir* dir)
{
    return dir->fd;
}

// Sends no signal, whatever the second argument: it just tells whether the process runs, as kill
// with signal 0 does.
int kill(int pid, int)
{
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process) {
        // Access denied means that the process exists, and EPERM says so; remove_stale_temp_files
        // then leaves its files alone.
        errno = ::GetLastError() == ERROR_ACCESS_DENIED ? EPERM : ESRCH;
        return -1;
    }
    DWORD code = 0;
    // A process that has ended can still be opened while someone holds a handle to it, so opening
    // it proves nothing and the exit code decides.
    const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    if (running)
        return 0;
    errno = ESRCH;
    return -1;
}

int getpid()
{
    return int(::GetCurrentProcessId());
}

const void* find_bytes(const void* haystack, std::size_t size, const void* needle, std::size_t length)
{
    if (length == 0)
        return haystack;
    const auto* begin = static_cast<const char*>(haystack);
    const auto* end = begin + size;
    const auto* found = std::search(begin, end, static_cast<const char*>(needle),
                                    static_cast<const char*>(needle) + length);
    // `end` can only mean "not found", as an empty needle has already returned and a longer one
    // cannot match there.
    return found == end ? nullptr : found;
}

const void* find_last_byte(const void* bytes, int byte, std::size_t size)
{
    const auto* begin = static_cast<const unsigned char*>(bytes);
    // Counts from size down to 1 and looks at i - 1, so the unsigned index does not wrap; size 0
    // gives null.
    for (std::size_t i = size; i > 0; --i) {
        if (begin[i - 1] == static_cast<unsigned char>(byte))
            return begin + i - 1;
    }
    return nullptr;
}

QByteArray path_of(int fd)
{
    const HANDLE handle = handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return {};
    }
    return path_of_handle(handle);
}

namespace {

// The reverse of wide: prefix off, forward slashes, UTF-8. An empty result comes with errno set,
// which joined and readlink pass on.
QByteArray path_of_handle(HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED);
        if (length == 0) {
            fail();
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(length + 1);
    }
    QString text = QString::fromStdWString(path);
    // The UNC form must be tested first, as it begins with the shorter prefix too.
    // "\\?\UNC\srv\share\a" loses 8 characters and ends as "//srv/share/a"; "\\?\C:\a" loses 4 and
    // ends as "C:/a".
    if (text.startsWith(QStringLiteral("\\\\?\\UNC\\")))
        text = QStringLiteral("\\\\") + text.mid(8);
    else if (text.startsWith(QStringLiteral("\\\\?\\")))
        text = text.mid(4);
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return text.toUtf8();
}

} // namespace

} // namespace sys
