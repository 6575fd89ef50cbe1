// The ready-made file operations over POSIX descriptors (CabPosixIo).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "cabin/cab_io.h"
#include "common/fd_io.h"

namespace {

void *PosixAlloc(uint32_t size) { return std::malloc(size ? size : 1); }
void PosixFree(void *memory) { std::free(memory); }

// Fails the open with `error`, closing `fd` when it is open.
int OpenFailed(CabPosixFiles *files, int fd, int error) {
    if (fd >= 0) close(fd);
    if (files) files->lastError = error;
    return -1;
}

int PosixOpen(void *context, const char *path, int, int) {
    auto *files = static_cast<CabPosixFiles *>(context);
    int directory = files && files->directory >= 0 ? files->directory : AT_FDCWD;
    int fd = openat(directory, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return OpenFailed(files, -1, errno);
    // A directory opens read-only, then fails every read: refuse it here,
    // where the caller can still tell why.
    struct stat st;
    if (fstat(fd, &st) != 0) return OpenFailed(files, fd, errno);
    if (S_ISDIR(st.st_mode)) return OpenFailed(files, fd, EISDIR);
    // Descriptors 0 to 2 belong to the standard streams even while closed:
    // output meant for them would end up in the cabinet's descriptor.
    fd = FdAboveStandard(fd);
    return fd >= 0 ? fd : OpenFailed(files, -1, errno);
}

int32_t PosixRead(void *, int handle, void *buffer, uint32_t count) {
    if (count > INT32_MAX) return -1;
    return FdReadFull(handle, buffer, count);
}

int32_t PosixWrite(void *, int handle, const void *buffer, uint32_t count) {
    if (count > INT32_MAX) return -1;
    return FdWriteFull(handle, buffer, count);
}

int PosixClose(void *, int handle) { return close(handle); }

int32_t PosixSeek(void *, int handle, int32_t offset, int origin) {
    if (origin != 0 && origin != 1) return -1;
    off_t r = lseek(handle, offset, origin == 1 ? SEEK_CUR : SEEK_SET);
    if (r < 0 || r > INT32_MAX) return -1;
    return int32_t(r);
}

constexpr CabIo kPosixIo{PosixAlloc, PosixFree, PosixOpen, PosixRead, PosixWrite, PosixClose, PosixSeek};

}  // namespace

const CabIo *CabPosixIo() { return &kPosixIo; }
