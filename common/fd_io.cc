// Descriptor I/O: whole transfers and descriptors above the standard ones.
#include "common/fd_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

// How a whole transfer ended: the bytes moved, and the errno of the call
// that failed (0 when the count was done or a call moved nothing).
struct Transfer {
    size_t done;
    int error;
};

// The loop every whole transfer shares: step(done) moves bytes from
// position `done` on, as read or write would, until `count` are done, a
// step fails (EINTR is retried) or a step moves nothing.
template <typename Step>
Transfer TransferFull(size_t count, Step step) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = step(done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {done, errno};
        if (n == 0) break;
        done += size_t(n);
    }
    return {done, 0};
}

}  // namespace

int32_t FdReadFull(int fd, void *buffer, uint32_t count) {
    if (count > INT32_MAX) count = INT32_MAX;
    auto *bytes = static_cast<char *>(buffer);
    const Transfer t = TransferFull(count, [&](size_t done) { return read(fd, bytes + done, count - done); });
    if (t.done == 0 && t.error) {
        errno = t.error;
        return -1;
    }
    return int32_t(t.done);
}

int32_t FdWriteFull(int fd, const void *buffer, uint32_t count) {
    if (count > INT32_MAX) count = INT32_MAX;
    const auto *bytes = static_cast<const char *>(buffer);
    const Transfer t = TransferFull(count, [&](size_t done) { return write(fd, bytes + done, count - done); });
    if (t.done == 0 && count > 0) {   // it failed, or took no bytes
        if (t.error) errno = t.error;
        return -1;
    }
    return int32_t(t.done);
}

int64_t FdPreadFull(int fd, void *buffer, size_t count, uint64_t offset) {
    auto *bytes = static_cast<char *>(buffer);
    const Transfer t = TransferFull(
        count, [&](size_t done) { return pread(fd, bytes + done, count - done, off_t(offset + done)); });
    if (t.error) {
        errno = t.error;
        return -1;
    }
    return int64_t(t.done);
}

int64_t FdPwriteFull(int fd, const void *buffer, size_t count, uint64_t offset) {
    const auto *bytes = static_cast<const char *>(buffer);
    const Transfer t = TransferFull(
        count, [&](size_t done) { return pwrite(fd, bytes + done, count - done, off_t(offset + done)); });
    if (t.done < count) {
        errno = t.error ? t.error : EIO;
        return -1;
    }
    return int64_t(t.done);
}

int FdAboveStandard(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    close(fd);
    errno = saved;
    return high;
}
