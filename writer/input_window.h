// The part of a folder's stream an encoder can see: read forward from its
// source in large slices, with the window behind the current position kept
// for matches and everything older dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "writer/encoder.h"

// Slices are read in whole units of this many bytes (the last one of the
// stream may be shorter), each handed to `transform` once, whole.
constexpr size_t INPUT_UNIT = 32768;

struct InputWindow {
    const FolderSource *source = nullptr;
    size_t keep = 0;   // bytes behind the position asked for that stay readable
    // Applied to each unit as it arrives, at stream position `at`.
    void (*transform)(void *context, uint8_t *bytes, size_t size, uint64_t at) = nullptr;
    void *transformContext = nullptr;
    std::vector<uint8_t> buffer;
    uint64_t origin = 0;   // stream position of buffer[0]
    uint64_t end = 0;      // stream position after the last byte read
};

// The stream bytes an encoder can see, addressed by stream position:
// `bytes` holds them from position `origin` on. A position becomes an index
// into `bytes` before anything is read, so no pointer outside the buffer is
// ever formed, however far into the stream the window has moved.
struct StreamBytes {
    const uint8_t *bytes = nullptr;
    uint64_t origin = 0;
    // The byte at stream position `pos`, and its address.
    uint8_t operator[](uint64_t pos) const { return bytes[pos - origin]; }
    const uint8_t *At(uint64_t pos) const { return bytes + (pos - origin); }
};

// Sets up a window over `source` that keeps `keep` bytes behind every
// position asked for.
void InputWindowInit(InputWindow &w, const FolderSource &source, size_t keep);

// Makes stream bytes [from - keep, to) readable (`to` at most the stream's
// size, and at most INPUT_WINDOW_AHEAD past `from`); positions only ever
// move forward. `data` receives the bytes held: data[pos] is byte pos for
// every readable pos, and stays valid until the next call.
constexpr size_t INPUT_WINDOW_AHEAD = 2 << 20;
bool InputWindowReach(InputWindow &w, uint64_t from, uint64_t to, StreamBytes &data, std::string &error);
