// Descriptor I/O shared by the library's POSIX table, `cabin` and the
// self-extractor. Not part of the installed headers.
#pragma once

#include <cstdint>

// Reads or writes the whole count unless the descriptor fails or (reading)
// ends; EINTR is retried. The count done, or -1 when nothing was.
int32_t FdReadFull(int fd, void *buffer, uint32_t count);
int32_t FdWriteFull(int fd, const void *buffer, uint32_t count);
// Moves a descriptor to 3 or above (close-on-exec), so that it can never be
// taken for standard input, output or error; errno is kept on failure.
int FdAboveStandard(int fd);
