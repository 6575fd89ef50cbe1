// Cabinets opened once and read with pread through handles of our own.
#include "extract/cabinet_reads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "common/fd_io.h"

namespace {

// The slot of one of the table's handles, or -1 for any other number.
int Slot(const CabinetReads &reads, int handle) {
    // Maps a handle to its slot, e.g. CABINET_READS_HANDLE_BASE + 2 to slot 2; a closed slot also
    // yields -1, so callers then use IsOurs to refuse it rather than pass it on.
    const int slot = handle - CABINET_READS_HANDLE_BASE;
    return slot >= 0 && slot < CABINET_READS_HANDLES && reads.open[slot] ? slot : -1;
}

// True for every number in the reserved range, open or not, so that a closed or stale handle of
// ours is refused instead of sent to `other`.
bool IsOurs(int handle) {
    return handle >= CABINET_READS_HANDLE_BASE && handle < CABINET_READS_HANDLE_BASE + CABINET_READS_HANDLES;
}

bool AnyOpen(const CabinetReads &reads) {
    for (bool open : reads.open)
        if (open) return true;
    return false;
}

// Opens the cabinet as the POSIX table does: read-only, never a directory,
// above the standard descriptors.
int OpenCabinet(int directory, const char *path) {
    // A negative directory makes the name relative to the current directory.
    int fd = openat(directory >= 0 ? directory : AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    // A directory can be opened read-only, so it is refused here; the descriptor is closed before
    // returning -1.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return -1;
    }
    // FdAboveStandard closes fd whether or not it succeeds, so only its result may be kept.
    return FdAboveStandard(fd);
}

int ReadsOpen(void *context, const char *path, int flags, int mode) {
    auto &reads = *static_cast<CabinetReads *>(context);
    // An open descriptor under the same name only needs a new slot; otherwise, with no handle
    // open, the old cabinet is released and the new one opened in its place.
    if (reads.fd < 0 || reads.name != path) {
        // Another cabinet while handles of this one are open: not for us.
        if (AnyOpen(reads)) return reads.other ? reads.other->open(reads.otherContext, path, flags, mode) : -1;
        CabinetReadsRelease(reads);
        reads.fd = OpenCabinet(reads.directory, path);
        if (reads.fd < 0) return -1;
        reads.name = path;
    }
    // With all slots taken the open fails with -1; each new handle starts reading at offset 0.
    for (int slot = 0; slot < CABINET_READS_HANDLES; slot++) {
        if (reads.open[slot]) continue;
        reads.open[slot] = true;
        reads.position[slot] = 0;
        return CABINET_READS_HANDLE_BASE + slot;
    }
    return -1;
}

int32_t ReadsRead(void *context, int handle, void *buffer, uint32_t count) {
    auto &reads = *static_cast<CabinetReads *>(context);
    const int slot = Slot(reads, handle);
    if (slot < 0) {
        if (IsOurs(handle) || !reads.other) return -1;
        return reads.other->read(reads.otherContext, handle, buffer, count);
    }
    // The count done must fit the int32_t result.
    if (count > INT32_MAX) return -1;
    // Short only at the end of the cabinet.
    const int64_t done = FdPreadFull(reads.fd, buffer, count, reads.position[slot]);
    if (done < 0) return -1;
    // A short read at the end leaves the handle at the cabinet's end, where later reads return 0.
    reads.position[slot] += uint64_t(done);
    return int32_t(done);
}

int32_t ReadsWrite(void *context, int handle, const void *buffer, uint32_t count) {
    auto &reads = *static_cast<CabinetReads *>(context);
    // Cabinet handles are read-only, so writing to one fails.
    if (IsOurs(handle) || !reads.other) return -1;
    return reads.other->write(reads.otherContext, handle, buffer, count);
}

int ReadsClose(void *context, int handle) {
    auto &reads = *static_cast<CabinetReads *>(context);
    const int slot = Slot(reads, handle);
    if (slot < 0) {
        if (IsOurs(handle) || !reads.other) return -1;
        return reads.other->close(reads.otherContext, handle);
    }
    // Only the slot is freed; the descriptor stays open for the next copy of the same cabinet.
    reads.open[slot] = false;
    return 0;
}

int32_t ReadsSeek(void *context, int handle, int32_t offset, int origin) {
    auto &reads = *static_cast<CabinetReads *>(context);
    const int slot = Slot(reads, handle);
    if (slot < 0) {
        if (IsOurs(handle) || !reads.other) return -1;
        return reads.other->seek(reads.otherContext, handle, offset, origin);
    }
    // Only origins 0 (the start) and 1 (the current position) are served: the table keeps no
    // cabinet size to seek from the end.
    if (origin != 0 && origin != 1) return -1;
    const int64_t to = (origin == 1 ? reads.position[slot] : 0) + offset;
    // Position 100 with offset -150 from origin 1 gives -50 and fails; positions past the end are
    // accepted.
    if (to < 0 || to > INT32_MAX) return -1;
    reads.position[slot] = to;
    return int32_t(to);
}

}  // namespace

const CabIo *CabinetReadsIo() {
    // Allocation comes from the POSIX table; the file operations are replaced.
    static const CabIo io{CabPosixIo()->alloc, CabPosixIo()->free, ReadsOpen, ReadsRead,
                          ReadsWrite,          ReadsClose,          ReadsSeek};
    return &io;
}

void CabinetReadsRelease(CabinetReads &reads) {
    if (reads.fd >= 0) close(reads.fd);
    reads.fd = -1;
    reads.name.clear();
    // Clearing every slot makes any handle still held fail from now on.
    for (bool &open : reads.open) open = false;
}
