// The compression methods a folder may use, one entry each: everything the
// reader, the writer and the tools know of a method stands here once. The
// writer adds each method's encoder, keyed by these entries
// (writer/encoder_registry.cc), so that the reader never links an encoder.
#pragma once

#include <cstdint>
#include <string_view>

#include "cab/format.h"
#include "codecs/codec.h"

struct CabMethod {
    const char *name;   // as `cabin create -m` takes it and `cabin list` shows it
    uint16_t type;      // CAB_COMP_*: the method bits of typeCompress
    // Window sizes (base-2 logarithms) the window bits of typeCompress may
    // name; both 0 for a method whose window is fixed, which leaves those
    // bits 0. An encoder takes the largest unless told otherwise.
    uint8_t windowLowest, windowHighest;
    // The levels an encoder takes, and the one it uses unless told
    // otherwise. For LZX and Quantum the default is the smallest output
    // within about 1.5 times the time MSZIP takes at level 9; none takes
    // and ignores MSZIP's.
    int levelLowest, levelHighest, levelPreset;
    // The decoder. Its margin is what a compressed block may exceed the
    // block size by.
    const CodecOps *decoder;
};

constexpr uint16_t CAB_METHOD_COUNT = 4;
// Indexed by type.
extern const CabMethod kCabMethods[CAB_METHOD_COUNT];

// The entry of a method (the method bits of typeCompress, see
// CabCompMethod), or null for one the format does not define.
inline const CabMethod *CabMethodOf(uint16_t method) {
    return method < CAB_METHOD_COUNT ? &kCabMethods[method] : nullptr;
}
// The entry of the method called `name`, or null.
const CabMethod *CabMethodNamed(std::string_view name);

// Largest compressed block of a method.
inline uint32_t CabMethodBlockBound(const CabMethod &method) {
    return CODEC_MAX_BLOCK_SIZE + method.decoder->margin;
}
