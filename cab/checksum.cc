// The data-block checksum.
#include "cabin/cab_reader.h"

uint32_t CabChecksum(const void *data, uint32_t length, uint32_t seed) {
    const auto *p = static_cast<const uint8_t *>(data);
    uint32_t sum = seed;
    uint32_t words = length / 4;
    for (uint32_t i = 0; i < words; i++, p += 4)
        sum ^= uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    // The bytes after the last whole word go in most significant first,
    // unlike the words themselves.
    uint32_t tail = 0;
    switch (length & 3) {
    case 3: tail |= uint32_t(*p++) << 16; [[fallthrough]];
    case 2: tail |= uint32_t(*p++) << 8; [[fallthrough]];
    case 1: tail |= *p;
    }
    return sum ^ tail;
}
