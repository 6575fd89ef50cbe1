// Descriptor I/O shared by the library's POSIX table, `cabin`, the writer
// and the self-extractor. Not part of the installed headers.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads or writes the whole count unless the descriptor fails or (reading)
// ends; EINTR is retried. The count done, or -1 when nothing was.
int32_t FdReadFull(int fd, void *buffer, uint32_t count);
int32_t FdWriteFull(int fd, const void *buffer, uint32_t count);

// The same at a 64-bit offset, with pread and pwrite. Reading returns the
// count read, less only where the file ends; writing returns the count.
// Either returns -1 with errno set when the descriptor fails, even after
// part of the count (a descriptor that takes no more bytes is EIO).
int64_t FdPreadFull(int fd, void *buffer, size_t count, uint64_t offset);
int64_t FdPwriteFull(int fd, const void *buffer, size_t count, uint64_t offset);

// Moves a descriptor to 3 or above (close-on-exec), so that it can never be
// taken for standard input, output or error; errno is kept on failure.
int FdAboveStandard(int fd);
