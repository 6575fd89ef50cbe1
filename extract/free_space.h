// How much a file system has room for, before anything is written there:
// the free blocks and file entries (inodes) this user may take, measured
// at a directory or, when it does not exist yet, at its nearest existing
// ancestor; and the sizes in the units people read.
#pragma once

#include <cstdint>
#include <string>

struct FreeSpace {
    std::string measured;       // the directory measured (the path or its nearest existing ancestor)
    uint32_t missingLevels = 0; // levels of the path below it that do not exist yet
    uint64_t blockSize = 0;     // the unit of the counts below (never 0 once measured)
    uint64_t availableBlocks = 0;
    uint64_t availableInodes = 0;
    // The file system counts its file entries; those that do not (they
    // report none at all) have no limit to check.
    bool inodesLimited = false;
};

// Measures the file system of `path` (absolute or relative to the current
// directory). False with errno set when no level of it can be measured.
bool MeasureFreeSpace(const std::string &path, FreeSpace &space);

// Blocks of `blockSize` a file of `size` bytes takes: its size rounded up.
inline uint64_t BlocksFor(uint64_t size, uint64_t blockSize) {
    return blockSize ? size / blockSize + (size % blockSize != 0) : 0;
}

// "812 bytes", "256.0 KiB", "1.2 MiB", ... (powers of 1024, one decimal).
std::string HumanSize(uint64_t bytes);
