// Short copies for the decoders' match loops: a few unaligned word moves in
// place of a byte loop. Every function here loads all it copies before it
// stores any of it, and never stores past dst + length, so the bytes behind
// a match (still needed as history) stay intact. Byte order does not matter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The two-move copies below sit in the length branches of the decoders'
// match copies; forcing them inline keeps the code of those hot loops what
// it is with the moves written out in place (a plain `inline` lets the
// compiler lay out and allocate the loops differently).
#if defined(__GNUC__)
#define CODEC_COPY_INLINE inline __attribute__((always_inline))
#else
#define CODEC_COPY_INLINE inline
#endif

// 8 bytes from s to d.
inline void CodecCopy8(uint8_t *d, const uint8_t *s) {
    uint64_t v;
    std::memcpy(&v, s, 8);
    std::memcpy(d, &v, 8);
}

// 16 bytes from s to d.
inline void CodecCopy16(uint8_t *d, const uint8_t *s) {
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + 8, &b, 8);
}

// `length` bytes, 8 to 16, as two 8-byte moves that overlap in the middle:
// one from the start, one ending at the last byte. The same as a
// byte-by-byte forward copy when the ranges do not overlap.
CODEC_COPY_INLINE void CodecCopy8To16(uint8_t *dst, const uint8_t *src, size_t length) {
    uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + length - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + length - 8, &b, 8);
}

// `length` bytes, 4 to 8, likewise as two 4-byte moves.
CODEC_COPY_INLINE void CodecCopy4To8(uint8_t *dst, const uint8_t *src, size_t length) {
    uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + length - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + length - 4, &b, 4);
}
