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

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define FUZZ_POISON(p, n) __asan_poison_memory_region((p), (n))
#define FUZZ_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#endif
#endif
#ifndef FUZZ_POISON
#define FUZZ_POISON(p, n) ((void)(p), (void)(n))
#define FUZZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// A buffer kept for the whole run that stands in for one of exactly `n`
// bytes: the n bytes end where the allocation ends, so that AddressSanitizer
// catches an access past them, and the bytes before them are poisoned, so
// that it catches one before them too. A new allocation per block would
// come from fresh pages each time, which cost the decoder targets more than
// the decoding.
struct FuzzArea {
    uint8_t *bytes = nullptr;
    size_t capacity = 0;
};

// The area's n bytes (n at most its capacity, which the first call sets),
// valid until the next call on the same area.
inline uint8_t *FuzzAreaTake(FuzzArea &area, size_t capacity, size_t n) {
    if (area.bytes == nullptr) {
        area.bytes = static_cast<uint8_t *>(std::malloc(capacity));
        area.capacity = capacity;
    }
    if (n > area.capacity) std::abort();
    FUZZ_UNPOISON(area.bytes, area.capacity);
    FUZZ_POISON(area.bytes, area.capacity - n);
    return area.bytes + (area.capacity - n);
}

// Most input bytes one record holds, and most output bytes it asks for.
constexpr size_t FUZZ_RECORD_MAX = 0xFFFF;

// The record's bytes followed by the CODEC_INPUT_SLACK zeroed bytes the
// reader guarantees, in an area of exactly that size.
inline uint8_t *FuzzBlockCopy(FuzzArea &area, const FuzzRecord &record) {
    uint8_t *block = FuzzAreaTake(area, FUZZ_RECORD_MAX + CODEC_INPUT_SLACK, record.length + CODEC_INPUT_SLACK);
    std::memcpy(block, record.bytes, record.length);
    std::memset(block + record.length, 0, CODEC_INPUT_SLACK);
    return block;
}
