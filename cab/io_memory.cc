// The ready-made operations over cabinets held in memory (CabMemoryIo):
// buffers read in place through a handful of handles whose state lives in
// the caller's CabMemoryFiles; everything else goes to the table behind.
#include <cstring>

#include "cabin/cab_io.h"

namespace {

// The slot of one of the buffers' open handles, or -1 for any other number.
int Slot(const CabMemoryFiles *files, int handle) {
    if (handle < CAB_MEMORY_HANDLE_BASE || handle >= CAB_MEMORY_HANDLE_BASE + CAB_MEMORY_HANDLES) return -1;
    int slot = handle - CAB_MEMORY_HANDLE_BASE;
    return files->file[slot] != 0 ? slot : -1;
}

bool IsMemoryHandle(int handle) {
    return handle >= CAB_MEMORY_HANDLE_BASE && handle < CAB_MEMORY_HANDLE_BASE + CAB_MEMORY_HANDLES;
}

const CabMemoryFile &FileOf(const CabMemoryFiles *files, int slot) { return files->files[files->file[slot] - 1]; }

// What a buffer's handle can reach: 32-bit offsets stop at 2^31 - 1.
uint32_t ReachableSize(const CabMemoryFile &file) {
    return file.size > 0x7FFFFFFF ? 0x7FFFFFFF : uint32_t(file.size);
}

int MemoryOpen(void *context, const char *path, int flags, int mode) {
    auto *files = static_cast<CabMemoryFiles *>(context);
    for (uint32_t i = 0; i < files->count; i++) {
        if (!files->files[i].name || std::strcmp(files->files[i].name, path) != 0) continue;
        for (int slot = 0; slot < CAB_MEMORY_HANDLES; slot++) {
            if (files->file[slot] != 0) continue;
            files->file[slot] = i + 1;
            files->position[slot] = 0;
            return CAB_MEMORY_HANDLE_BASE + slot;
        }
        return -1;   // every handle is open
    }
    return files->other ? files->other->open(files->otherContext, path, flags, mode) : -1;
}

int32_t MemoryRead(void *context, int handle, void *buffer, uint32_t count) {
    auto *files = static_cast<CabMemoryFiles *>(context);
    int slot = Slot(files, handle);
    if (slot < 0) {
        if (IsMemoryHandle(handle) || !files->other) return -1;
        return files->other->read(files->otherContext, handle, buffer, count);
    }
    const CabMemoryFile &file = FileOf(files, slot);
    uint32_t size = ReachableSize(file), position = files->position[slot];
    uint32_t n = position >= size ? 0 : size - position < count ? size - position : count;
    if (n) std::memcpy(buffer, static_cast<const uint8_t *>(file.data) + position, n);
    files->position[slot] = position + n;
    return int32_t(n);
}

int32_t MemoryWrite(void *context, int handle, const void *buffer, uint32_t count) {
    auto *files = static_cast<CabMemoryFiles *>(context);
    if (IsMemoryHandle(handle) || !files->other) return -1;
    return files->other->write(files->otherContext, handle, buffer, count);
}

int MemoryClose(void *context, int handle) {
    auto *files = static_cast<CabMemoryFiles *>(context);
    int slot = Slot(files, handle);
    if (slot < 0) {
        if (IsMemoryHandle(handle) || !files->other) return -1;
        return files->other->close(files->otherContext, handle);
    }
    files->file[slot] = 0;
    return 0;
}

int32_t MemorySeek(void *context, int handle, int32_t offset, int origin) {
    auto *files = static_cast<CabMemoryFiles *>(context);
    int slot = Slot(files, handle);
    if (slot < 0) {
        if (IsMemoryHandle(handle) || !files->other) return -1;
        return files->other->seek(files->otherContext, handle, offset, origin);
    }
    if (origin != 0 && origin != 1) return -1;
    // Like a file, a buffer may be sought past its end; reads there give 0.
    int64_t to = (origin == 1 ? int64_t(files->position[slot]) : 0) + offset;
    if (to < 0 || to > 0x7FFFFFFF) return -1;
    files->position[slot] = uint32_t(to);
    return int32_t(to);
}

}  // namespace

const CabIo *CabMemoryIo() {
    // Memory comes from where the POSIX table takes it.
    static const CabIo io{CabPosixIo()->alloc, CabPosixIo()->free, MemoryOpen, MemoryRead,
                          MemoryWrite,         MemoryClose,        MemorySeek};
    return &io;
}
