// Input handling shared by the codec fuzz targets: the caller's memory
// operations, the records that drive a decoder block by block, and the
// block buffers laid out as the reader hands them over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codecs/codec.h"

inline void *FuzzAlloc(uint32_t n) { return std::malloc(n); }
inline void FuzzFree(void *p) { std::free(p); }

// One record of the input: op byte (its bits mean what the target says),
// 2 bytes output count, 2 bytes input length (little-endian), then that
// many input bytes, fewer if the input ends first.
struct FuzzRecord {
    uint8_t op;
    uint32_t count;
    const uint8_t *bytes;
    uint32_t length;
};

// Takes the next record off the front of data/size; false once fewer than
// the 5 header bytes remain.
inline bool FuzzNextRecord(const uint8_t *&data, size_t &size, FuzzRecord &record) {
    if (size < 5) return false;
    record.op = data[0];
    record.count = uint32_t(data[1] | data[2] << 8);
    record.length = uint32_t(data[3] | data[4] << 8);
    data += 5, size -= 5;
    if (record.length > size) record.length = uint32_t(size);
    record.bytes = data;
    data += record.length, size -= record.length;
    return true;
}

// A buffer of its own holding exactly the record's bytes and the zeroed
// CODEC_INPUT_SLACK bytes behind them, so that AddressSanitizer catches any
// read further on. Released with std::free.
inline uint8_t *FuzzBlockCopy(const FuzzRecord &record) {
    uint8_t *block = static_cast<uint8_t *>(std::malloc(record.length + CODEC_INPUT_SLACK));
    std::memcpy(block, record.bytes, record.length);
    std::memset(block + record.length, 0, CODEC_INPUT_SLACK);
    return block;
}
