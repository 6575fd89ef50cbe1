// Files and directories on POSIX: the temporary directory and names, plain
// file-system calls, file times and attributes, and the C runtime's
// descriptor-based file functions. Paths may use '\' or '/' between levels.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "extract/output_tree.h"
#include "app/platform/posix_internal.h"

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;
constexpr uint64_t kFileTimeTicksPerSecond = 10000000ull;

bool IsDirectory(const char *path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A temporary directory from which the setup program could not be run is
// of no use to a self-extractor.
bool IsNoexec(const char *path) {
    struct statvfs vfs;
    return statvfs(path, &vfs) == 0 && (vfs.f_flag & ST_NOEXEC);
}

// Fills `out` with the temporary directory, without its trailing '/'.
bool ChooseTempDirectory(char *out, size_t capacity) {
    const char *tmpdir = std::getenv("TMPDIR");
    const char *first = IsDirectory(tmpdir) ? tmpdir : "/tmp";
    const char *chosen = first;
    char cache[4096];
    if (IsNoexec(first)) {
        const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        const char *home = std::getenv("HOME");
        if (IsDirectory(runtime) && !IsNoexec(runtime)) {
            chosen = runtime;
        } else if (home && *home && std::snprintf(cache, sizeof cache, "%s/.cache", home) < static_cast<int>(sizeof cache)) {
            if (!IsDirectory(cache)) mkdir(cache, 0700);
            if (IsDirectory(cache) && !IsNoexec(cache)) chosen = cache;
        }
    }
    // An absolute path, so that it still names the same place after the
    // current directory changes.
    char absolute[PATH_MAX];
    if (realpath(chosen, absolute)) chosen = absolute;
    size_t n = std::strlen(chosen);
    while (n > 1 && chosen[n - 1] == '/') n--;
    if (n + 1 > capacity) return false;
    std::memcpy(out, chosen, n);
    out[n] = 0;
    return true;
}

// Is the path inside the temporary directory?
bool InTempDirectory(const char *path) {
    char temp[4096];
    if (!ChooseTempDirectory(temp, sizeof temp)) return false;
    size_t n = std::strlen(temp);
    return std::strncmp(path, temp, n) == 0 && path[n] == '/';
}

uint64_t FileTimeValue(const FILETIME *ft) {
    return ft->dwLowDateTime | (static_cast<uint64_t>(ft->dwHighDateTime) << 32);
}

void SetFileTimeValue(FILETIME *ft, uint64_t value) {
    ft->dwLowDateTime = static_cast<DWORD>(value);
    ft->dwHighDateTime = static_cast<DWORD>(value >> 32);
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int FdOf(HANDLE handle) {
    PosixHandle *h = static_cast<PosixHandle *>(handle);
    return h && handle != INVALID_HANDLE_VALUE && h->kind == POSIX_HANDLE_FILE ? h->fd : -1;
}

}  // namespace

DWORD PosixGetTempPathA(DWORD capacity, LPSTR buffer) {
    char temp[4096];
    if (!ChooseTempDirectory(temp, sizeof temp - 1)) {
        PosixSetLastError(ENAMETOOLONG);
        return 0;
    }
    size_t n = std::strlen(temp);
    if (temp[n - 1] != '/') temp[n++] = '/';
    temp[n] = 0;
    if (n + 1 > capacity) return static_cast<DWORD>(n + 1);
    std::memcpy(buffer, temp, n + 1);
    return static_cast<DWORD>(n);
}

UINT PosixGetTempFileNameA(LPCSTR directory, LPCSTR prefix, UINT unique, LPSTR buffer) {
    char dir[MAX_PATH];
    if (!directory || !PosixPath(directory, dir, sizeof dir)) return 0;
    size_t n = std::strlen(dir);
    const char *separator = n && dir[n - 1] == '/' ? "" : "/";
    char pre[4] = {0};
    std::snprintf(pre, sizeof pre, "%s", prefix ? prefix : "");
    UINT number = unique & 0xFFFF;
    bool create = number == 0;
    if (create) number = static_cast<UINT>((getpid() ^ time(nullptr) ^ (clock() << 4)) & 0xFFFF);
    for (unsigned attempt = 0; attempt < 0x10000; attempt++) {
        if (number == 0) number = 1;
        char name[MAX_PATH];
        int length = std::snprintf(name, sizeof name, "%s%s%s%04X.tmp", dir, separator, pre, number);
        if (length < 0 || length >= static_cast<int>(sizeof name)) {
            PosixSetLastError(ENAMETOOLONG);
            return 0;
        }
        if (!create) {
            std::memcpy(buffer, name, static_cast<size_t>(length) + 1);
            return number;
        }
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            std::memcpy(buffer, name, static_cast<size_t>(length) + 1);
            return number;
        }
        if (errno != EEXIST) {
            PosixSetLastErrorFromErrno();
            return 0;
        }
        number = (number + 1) & 0xFFFF;
    }
    PosixSetLastError(EEXIST);
    return 0;
}

BOOL PosixCreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES *) {
    char p[MAX_PATH];
    if (!path || !*path) {
        PosixSetLastError(ENOENT);
        return FALSE;
    }
    if (!PosixPath(path, p, sizeof p)) return FALSE;
    // Directories made inside the temporary directory are private.
    mode_t mode = InTempDirectory(p) ? 0700 : 0777;
    if (mkdir(p, mode) != 0) {
        PosixSetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

BOOL PosixRemoveDirectoryA(LPCSTR path) {
    char p[MAX_PATH];
    if (!path || !PosixPath(path, p, sizeof p)) return FALSE;
    if (rmdir(p) != 0) {
        PosixSetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

BOOL PosixDeleteFileA(LPCSTR path) {
    char p[MAX_PATH];
    if (!path || !PosixPath(path, p, sizeof p)) return FALSE;
    if (unlink(p) != 0) {
        PosixSetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

DWORD PosixGetCurrentDirectoryA(DWORD capacity, LPSTR buffer) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
        PosixSetLastErrorFromErrno();
        return 0;
    }
    size_t n = std::strlen(cwd);
    if (n + 1 > capacity) return static_cast<DWORD>(n + 1);
    std::memcpy(buffer, cwd, n + 1);
    return static_cast<DWORD>(n);
}

BOOL PosixSetCurrentDirectoryA(LPCSTR path) {
    char p[MAX_PATH];
    if (!path || !PosixPath(path, p, sizeof p)) return FALSE;
    if (chdir(p) != 0) {
        PosixSetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

HANDLE PosixCreateFileA(LPCSTR path, DWORD access, DWORD, SECURITY_ATTRIBUTES *, DWORD disposition,
                        DWORD, HANDLE) {
    char p[MAX_PATH];
    if (!path || !PosixPath(path, p, sizeof p)) return INVALID_HANDLE_VALUE;
    int flags = O_CLOEXEC | O_NOFOLLOW;
    bool read = access & GENERIC_READ, write = access & GENERIC_WRITE;
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    if (disposition == CREATE_NEW) flags |= O_CREAT | O_EXCL;
    else if (disposition == CREATE_ALWAYS) flags |= O_CREAT | O_TRUNC;
    else if (disposition != OPEN_EXISTING) {
        PosixSetLastError(EINVAL);
        return INVALID_HANDLE_VALUE;
    }
    int fd = open(p, flags, 0666);
    if (fd < 0) {
        PosixSetLastErrorFromErrno();
        return INVALID_HANDLE_VALUE;
    }
    PosixHandle *h = static_cast<PosixHandle *>(std::calloc(1, sizeof(PosixHandle)));
    if (!h) {
        close(fd);
        PosixSetLastError(ENOMEM);
        return INVALID_HANDLE_VALUE;
    }
    h->kind = POSIX_HANDLE_FILE;
    h->fd = fd;
    return h;
}

BOOL PosixCloseHandle(HANDLE handle) {
    if (!handle || handle == INVALID_HANDLE_VALUE) {
        PosixSetLastError(EBADF);
        return FALSE;
    }
    PosixHandle *h = static_cast<PosixHandle *>(handle);
    int result = 0;
    if (h->kind == POSIX_HANDLE_FILE) result = close(h->fd);
    std::free(h);
    return result == 0 ? TRUE : FALSE;
}

namespace {

// The last-write time becomes the modification time; the last-access time
// is changed only when given; there is no creation time to set.
BOOL SetDescriptorTimes(int fd, const FILETIME *access, const FILETIME *write) {
    if (fd < 0) {
        PosixSetLastError(EBADF);
        return FALSE;
    }
    struct timespec times[2];
    const FILETIME *given[2] = {access, write};
    for (int i = 0; i < 2; i++) {
        if (!given[i]) {
            times[i].tv_sec = 0;
            times[i].tv_nsec = UTIME_OMIT;
            continue;
        }
        uint64_t value = FileTimeValue(given[i]);
        int64_t ticks = static_cast<int64_t>(value - kFileTimeUnixEpoch);
        times[i].tv_sec = static_cast<time_t>(ticks / static_cast<int64_t>(kFileTimeTicksPerSecond));
        times[i].tv_nsec = static_cast<long>(ticks % static_cast<int64_t>(kFileTimeTicksPerSecond)) * 100;
        if (times[i].tv_nsec < 0) {
            times[i].tv_sec--;
            times[i].tv_nsec += 1000000000L;
        }
    }
    if (futimens(fd, times) != 0) {
        PosixSetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

// Read-only clears the write permissions; the layer's executable attribute
// adds execute permission where there is read permission. Hidden, system
// and archive have no equivalent.
mode_t ModeWithAttributes(mode_t mode, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_POSIX_EXECUTABLE) mode |= (mode & 0444) >> 2;
    if (attributes & FILE_ATTRIBUTE_READONLY) mode &= ~static_cast<mode_t>(0222);
    return mode;
}

}  // namespace

BOOL PosixSetFileTime(HANDLE file, const FILETIME *, const FILETIME *access, const FILETIME *write) {
    return SetDescriptorTimes(FdOf(file), access, write);
}

BOOL PosixCrtSetFileTime(int handle, const FILETIME *, const FILETIME *access, const FILETIME *write) {
    return SetDescriptorTimes(handle, access, write);
}

// Symbolic links are not followed.
BOOL PosixSetFileAttributesA(LPCSTR path, DWORD attributes) {
    char p[MAX_PATH];
    if (!path || !PosixPath(path, p, sizeof p)) return FALSE;
    struct stat st;
    if (lstat(p, &st) != 0) {
        PosixSetLastErrorFromErrno();
        return FALSE;
    }
    if (S_ISLNK(st.st_mode)) {
        PosixSetLastError(ELOOP);
        return FALSE;
    }
    mode_t mode = ModeWithAttributes(st.st_mode & 07777, attributes);
    if (mode != (st.st_mode & 07777) && chmod(p, mode) != 0) {
        PosixSetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

// The permissions change on the file the descriptor is open on, wherever
// its name has gone meanwhile.
BOOL PosixCrtSetFileAttributes(int handle, DWORD attributes) {
    struct stat st;
    if (fstat(handle, &st) != 0) {
        PosixSetLastErrorFromErrno();
        return FALSE;
    }
    mode_t mode = ModeWithAttributes(st.st_mode & 07777, attributes);
    if (mode != (st.st_mode & 07777) && fchmod(handle, mode) != 0) {
        PosixSetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

BOOL PosixDosDateTimeToFileTime(WORD date, WORD time, FILETIME *result) {
    struct tm t;
    if (!DosDateTimeToTm(date, time, &t)) {
        PosixSetLastError(EINVAL);
        return FALSE;
    }
    int64_t seconds = DaysFromCivil(1900 + t.tm_year, unsigned(t.tm_mon + 1), unsigned(t.tm_mday)) * 86400 +
                      t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
    SetFileTimeValue(result, kFileTimeUnixEpoch + static_cast<uint64_t>(seconds) * kFileTimeTicksPerSecond);
    return TRUE;
}

BOOL PosixLocalFileTimeToFileTime(const FILETIME *local, FILETIME *utc) {
    uint64_t value = FileTimeValue(local);
    if (value < kFileTimeUnixEpoch) {
        PosixSetLastError(EINVAL);
        return FALSE;
    }
    uint64_t ticks = value - kFileTimeUnixEpoch;
    time_t asUtc = static_cast<time_t>(ticks / kFileTimeTicksPerSecond);
    struct tm broken;
    if (!gmtime_r(&asUtc, &broken)) {
        PosixSetLastError(EINVAL);
        return FALSE;
    }
    broken.tm_isdst = -1;
    errno = 0;
    time_t real = mktime(&broken);
    if (real == static_cast<time_t>(-1) && errno) {
        PosixSetLastErrorFromErrno();
        return FALSE;
    }
    SetFileTimeValue(utc, kFileTimeUnixEpoch + static_cast<uint64_t>(real) * kFileTimeTicksPerSecond +
                              ticks % kFileTimeTicksPerSecond);
    return TRUE;
}

namespace {

int OpenFlags(int flags) {
    int oflags = O_CLOEXEC;
    switch (flags & 3) {
    case CRT_O_WRONLY: oflags |= O_WRONLY; break;
    case CRT_O_RDWR: oflags |= O_RDWR; break;
    default: oflags |= O_RDONLY; break;
    }
    if (flags & CRT_O_CREAT) oflags |= O_CREAT | O_NOFOLLOW;
    if (flags & CRT_O_TRUNC) oflags |= O_TRUNC;
    if (flags & CRT_O_EXCL) oflags |= O_EXCL;
    return oflags;
}

mode_t CreateMode(int permission) {
    return ((permission & CRT_S_IREAD) ? 0444 : 0) | ((permission & CRT_S_IWRITE) ? 0222 : 0);
}

// Descriptor 0 would read as "skip this file" to the cabinet reader.
int AboveStandardDescriptors(int fd) {
    int high = FdAboveStandard(fd);
    if (high < 0) PosixSetLastErrorFromErrno();
    return high;
}


}  // namespace

int PosixCrtOpen(const char *path, int flags, int permission) {
    char p[MAX_PATH];
    if (!path || !PosixPath(path, p, sizeof p)) return -1;
    int fd = open(p, OpenFlags(flags), CreateMode(permission));
    if (fd < 0) {
        PosixSetLastErrorFromErrno();
        return -1;
    }
    return AboveStandardDescriptors(fd);
}

int32_t PosixCrtRead(int handle, void *buffer, uint32_t count) {
    int32_t done = FdReadFull(handle, buffer, count);
    if (done < 0) PosixSetLastErrorFromErrno();
    return done;
}

int32_t PosixCrtWrite(int handle, const void *buffer, uint32_t count) {
    int32_t done = FdWriteFull(handle, buffer, count);
    if (done < int32_t(count)) PosixSetLastErrorFromErrno();
    return done;
}

int PosixCrtClose(int handle) {
    if (close(handle) != 0) {
        PosixSetLastErrorFromErrno();
        return -1;
    }
    return 0;
}

int32_t PosixCrtLseek(int handle, int32_t offset, int origin) {
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) {
        PosixSetLastError(EINVAL);
        return -1;
    }
    off_t position = lseek(handle, offset, whence);
    if (position < 0 || position > 0x7FFFFFFF) {
        PosixSetLastError(position < 0 ? static_cast<DWORD>(errno) : EOVERFLOW);
        return -1;
    }
    return static_cast<int32_t>(position);
}

DWORD PosixGetFileAttributesA(LPCSTR path) {
    char p[MAX_PATH];
    if (!path || !PosixPath(path, p, sizeof p)) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (lstat(p, &st) != 0) {
        PosixSetLastErrorFromErrno();
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISLNK(st.st_mode)) return FILE_ATTRIBUTE_REPARSE_POINT;
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    if (!(st.st_mode & 0222)) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}
