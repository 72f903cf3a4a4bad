#pragma once

// The file system calls the program makes, with POSIX's names and meaning on every
// platform. On POSIX systems they are the system's own; on Windows, sys_io_windows.cpp
// gives them the same meaning: paths are UTF-8 (wide names underneath, with no 260
// character limit), files open in binary mode and can be renamed and removed while
// open, a rename replaces its target, and locks, links and process checks behave as
// the callers expect. Everything platform-specific about files lives here.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>

#ifndef _WIN32

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {

using Stat = struct ::stat;
using Dir = DIR;
using DirEntry = struct ::dirent;

// A path as the calls below take it, and back.
inline QByteArray encode(const QString& path) { return QFile::encodeName(path); }
inline QString decode(const QByteArray& path) { return QFile::decodeName(path); }

using ::chmod;
using ::close;
using ::closedir;
using ::dirfd;
using ::fchmod;
using ::fchown;
using ::fdopendir;
using ::flock;
using ::fstat;
using ::fstatat;
using ::ftruncate;
using ::getegid;
using ::geteuid;
using ::getpid;
using ::kill;
using ::lseek;
using ::lstat;
using ::mkdir;
using ::mkstemp;
using ::open;
using ::openat;
using ::opendir;
using ::read;
using ::readdir;
using ::readlink;
using ::rename;
using ::rmdir;
using ::stat;
using ::umask;
using ::unlink;
using ::unlinkat;
using ::write;

inline int sync_data(int fd) { return ::fdatasync(fd); }
inline const void* find_bytes(const void* haystack, std::size_t size, const void* needle, std::size_t length)
{
    return ::memmem(haystack, size, needle, length);
}
inline const void* find_last_byte(const void* bytes, int byte, std::size_t size) { return ::memrchr(bytes, byte, size); }
// Asks for the pages of a fresh allocation in one call, where filling it would fault
// once for each page. A hint only: kernels before 5.14 decline, and that is fine.
inline void populate(void* bytes, std::size_t size)
{
#ifdef MADV_POPULATE_WRITE
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (std::uintptr_t(bytes) + page - 1) / page * page;
    const std::uintptr_t end = (std::uintptr_t(bytes) + size) / page * page;
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)bytes;
    (void)size;
#endif
}

// The path an open descriptor stands for, as the system knows it now; empty when unknown.
QByteArray path_of(int fd);

} // namespace sys

#else // Windows

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

// Flags and types POSIX has and Windows does not. Links are reparse points there;
// descriptors are never inherited by child processes unless asked.
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#define O_NOCTTY 0
#define O_NONBLOCK 0
#define O_NOFOLLOW 0x01000000
#define O_DIRECTORY 0x02000000
#define O_PATH 0x04000000
#define AT_SYMLINK_NOFOLLOW 0x100
#ifndef S_IFLNK
#define S_IFLNK 0xA000
#endif
#ifndef S_ISLNK
#define S_ISLNK(mode) (((mode)&S_IFMT) == S_IFLNK)
#endif
#define DT_UNKNOWN 0
#define DT_DIR 4
#define DT_REG 8
#define DT_LNK 10
#define IFTODT(mode) (((mode)&S_IFMT) == S_IFDIR ? DT_DIR : ((mode)&S_IFMT) == S_IFREG ? DT_REG : ((mode)&S_IFMT) == S_IFLNK ? DT_LNK : DT_UNKNOWN)
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8
#ifndef ELOOP
#define ELOOP 114
#endif

using uid_t = int;
using gid_t = int;

namespace sys {

struct TimeSpec
{
    std::int64_t tv_sec = 0;
    long tv_nsec = 0;
};

struct Stat
{
    unsigned st_mode = 0;
    std::int64_t st_size = 0;
    unsigned st_nlink = 0;
    std::uint64_t st_dev = 0;
    std::uint64_t st_ino = 0;
    uid_t st_uid = 0;
    gid_t st_gid = 0;
    TimeSpec st_mtim;
    TimeSpec st_ctim;
};

struct DirEntry
{
    char d_name[1024];
    unsigned char d_type;
};
struct Dir;

QByteArray encode(const QString& path);
QString decode(const QByteArray& path);

int open(const char* path, int flags, int mode = 0);
int openat(int folder, const char* name, int flags, int mode = 0);
int close(int fd);
long long read(int fd, void* buffer, std::size_t size);
long long write(int fd, const void* bytes, std::size_t size);
long long lseek(int fd, long long offset, int whence);
int ftruncate(int fd, long long size);
int sync_data(int fd);
int flock(int fd, int operation);
int fstat(int fd, Stat* info);
int stat(const char* path, Stat* info);
int lstat(const char* path, Stat* info);
int fstatat(int folder, const char* name, Stat* info, int flags);
int mkdir(const char* path, int mode);
int rmdir(const char* path);
int unlink(const char* path);
int unlinkat(int folder, const char* name, int flags);
int rename(const char* from, const char* to);
long long readlink(const char* path, char* buffer, std::size_t size);
int mkstemp(char* name_template);
Dir* opendir(const char* path);
Dir* fdopendir(int fd);
DirEntry* readdir(Dir* dir);
int closedir(Dir* dir);
int dirfd(Dir* dir);
int kill(int pid, int signal_number);
int getpid();

// Permissions and owners are POSIX's; Windows files keep what their folder gives them.
inline int chmod(const char*, int) { return 0; }
inline int fchmod(int, int) { return 0; }
inline int fchown(int, uid_t, gid_t) { return 0; }
inline int umask(int) { return 0; }
inline uid_t geteuid() { return 0; }
inline gid_t getegid() { return 0; }

const void* find_bytes(const void* haystack, std::size_t size, const void* needle, std::size_t length);
const void* find_last_byte(const void* bytes, int byte, std::size_t size);
// Windows maps pages on first touch without a call to ask for them sooner.
inline void populate(void*, std::size_t) {}

QByteArray path_of(int fd);

} // namespace sys

#endif
