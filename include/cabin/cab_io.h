// The memory and file operations through which the cabinet reader and the
// decoders reach everything outside themselves, and two ready-made tables of
// them: POSIX files and cabinets held in memory.
//
// A caller gives the reader its operations in one of two forms:
// - CabReaderCreate takes seven plain functions. They get no context, so a
//   caller that needs one keeps it where the functions can find it.
// - CabReaderCreateEx takes a CabIo table and a context pointer, which the
//   reader hands unchanged as the first argument of every file operation.
//   This is the form for callers reading their own stream, and the form of
//   the tables below. The memory operations stay plain in both forms: the
//   decoders are given them as they are.
#pragma once

#include <cstddef>
#include <cstdint>

// Marks the operations that the shared library exports; everything else in
// it is hidden.
#if defined(__GNUC__) || defined(__clang__)
#define CABIN_API __attribute__((visibility("default")))
#else
#define CABIN_API
#endif

// The caller's memory operations. The reader and the codecs take all their
// memory from these.
typedef void *(*CabAllocFn)(uint32_t size);
typedef void (*CabFreeFn)(void *memory);

// The caller's file operations. Handles are ints; -1 is never a valid handle.
typedef int (*CabOpenFn)(const char *path, int flags, int mode);
typedef int32_t (*CabReadFn)(int handle, void *buffer, uint32_t count);
typedef int32_t (*CabWriteFn)(int handle, const void *buffer, uint32_t count);
typedef int (*CabCloseFn)(int handle);
typedef int32_t (*CabSeekFn)(int handle, int32_t offset, int origin);

// The same operations with the caller's context as the first argument of
// each file operation. Results are those of the plain operations: open
// returns a handle or -1; read and write the number of bytes moved (read 0
// at the end of the file) or -1; close 0 on success; seek (origin 0 from the
// start, 1 from the current position) the new position or -1.
struct CabIo {
    CabAllocFn alloc;
    CabFreeFn free;
    int (*open)(void *context, const char *path, int flags, int mode);
    int32_t (*read)(void *context, int handle, void *buffer, uint32_t count);
    int32_t (*write)(void *context, int handle, const void *buffer, uint32_t count);
    int (*close)(void *context, int handle);
    int32_t (*seek)(void *context, int handle, int32_t offset, int origin);
};

// POSIX files. Memory comes from malloc. open opens read-only (the reader
// only ever opens cabinets) and refuses directories; descriptors it returns
// are 3 or above and close-on-exec, so that a process started with its
// standard descriptors closed never reads or writes a cabinet through them.
// read and write go on after short transfers and interruptions until the
// count is done, the file ends or an error occurs. Output files are opened
// by the caller, in answer to the copy-file notification, with any flags.
//
// The context is a CabPosixFiles or null; null opens paths relative to the
// working directory.
struct CabPosixFiles {
    int directory;   // relative paths are opened from this descriptor; -1: the working directory
    int lastError;   // errno of the last failed open, 0 before any
};
CABIN_API const CabIo *CabPosixIo();

// Cabinets held in memory, read in place, never copied. Each buffer is
// opened under its name: the reader opens the directory given to
// CabReaderCopy followed by the cabinet's name, and that whole path must
// equal `name`. Buffers are read-only: write to one of their handles fails.
struct CabMemoryFile {
    const char *name;
    const void *data;
    size_t size;   // bytes beyond 2^31 - 1 cannot be reached with 32-bit offsets
};

// Handles of the memory buffers are CAB_MEMORY_HANDLE_BASE and the
// CAB_MEMORY_HANDLES - 1 numbers after it; no other table should hand out
// these numbers.
constexpr int CAB_MEMORY_HANDLES = 8;
constexpr int CAB_MEMORY_HANDLE_BASE = 0x4D454D00;

// The context of CabMemoryIo: zero it, then set `files` and `count`. Every
// operation on a path or handle that is not one of the buffers' goes to
// `other` with `otherContext` (for example CabPosixIo, for the output files
// that the copy-file notification opens), or fails when `other` is null.
struct CabMemoryFiles {
    const CabMemoryFile *files;
    uint32_t count;
    const CabIo *other;
    void *otherContext;
    // Open handles; kept by the operations.
    uint32_t file[CAB_MEMORY_HANDLES];       // index into `files` + 1; 0 for a free handle
    uint32_t position[CAB_MEMORY_HANDLES];
};
CABIN_API const CabIo *CabMemoryIo();
