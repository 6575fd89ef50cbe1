// Files and directories on POSIX: the temporary directory and names, plain
// file-system calls, and the C runtime's descriptor-based writes and closes.
// Paths may use '\' or '/' between levels.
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

#include "common/fd_io.h"
#include "app/platform/posix_internal.h"

namespace {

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

// A system call that takes one path, on a path with either separator:
// TRUE, or FALSE with the error set.
BOOL CallOnPath(LPCSTR path, int (*call)(const char *)) {
    char p[MAX_PATH];
    if (!path || !PosixPath(path, p, sizeof p)) return FALSE;
    if (call(p) != 0) {
        PosixSetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

// Is the path inside the temporary directory?
bool InTempDirectory(const char *path) {
    char temp[4096];
    if (!ChooseTempDirectory(temp, sizeof temp)) return false;
    size_t n = std::strlen(temp);
    return std::strncmp(path, temp, n) == 0 && path[n] == '/';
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

BOOL PosixRemoveDirectoryA(LPCSTR path) { return CallOnPath(path, rmdir); }

BOOL PosixDeleteFileA(LPCSTR path) { return CallOnPath(path, unlink); }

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

BOOL PosixSetCurrentDirectoryA(LPCSTR path) { return CallOnPath(path, chdir); }

// The program's own file: where the kernel started it from, links
// resolved. Answers as GetCurrentDirectoryA does: the length, or the room
// needed (NUL included) when the buffer is too small.
DWORD PosixGetModuleFileNameA(HMODULE, LPSTR buffer, DWORD capacity) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof self)) {
        PosixSetLastError(n <= 0 ? static_cast<DWORD>(errno) : ENAMETOOLONG);
        return 0;
    }
    if (static_cast<size_t>(n) + 1 > capacity) return static_cast<DWORD>(n + 1);
    std::memcpy(buffer, self, static_cast<size_t>(n));
    buffer[n] = 0;
    return static_cast<DWORD>(n);
}

BOOL PosixSetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
    if ((value ? setenv(name, value, 1) : unsetenv(name)) != 0) {
        PosixSetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

BOOL PosixCloseHandle(HANDLE handle) {
    if (!handle || handle == INVALID_HANDLE_VALUE) {
        PosixSetLastError(EBADF);
        return FALSE;
    }
    std::free(handle);
    return TRUE;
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
