// Writes byte arrays as a C++ source file, for the build-time generators.
#pragma once

#include <cstdint>
#include <vector>

struct NamedBytes {
    const char *name;   // the array; its size is defined as <name>Size
    const char *what;   // a comment above it
    std::vector<uint8_t> bytes;
};

// Writes a source that includes resources/builtin.h and defines each array
// and its size. Returns false (after a message naming the file) on failure.
bool WriteArraySource(const char *path, const char *generator, const NamedBytes *arrays, int count);
