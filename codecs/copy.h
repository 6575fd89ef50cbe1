// Short copies for the decoders' match loops: a few unaligned word moves in
// place of a byte loop. Every function here loads all it copies before it
// stores any of it, and never stores past dst + length, so the bytes behind
// a match (still needed as history) stay intact. Byte order does not matter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The two-word copies below sit in the length branches of the decoders'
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

// `length` bytes, from one to two words (Word being uint16_t, uint32_t or
// uint64_t), as two word moves that overlap in the middle: one from the
// start, one ending at the last byte. The same as a byte-by-byte forward
// copy when the ranges do not overlap.
template <typename Word>
CODEC_COPY_INLINE void CodecCopyTwoWords(uint8_t *dst, const uint8_t *src, size_t length) {
    Word a, b;
    std::memcpy(&a, src, sizeof(Word));
    std::memcpy(&b, src + length - sizeof(Word), sizeof(Word));
    std::memcpy(dst, &a, sizeof(Word));
    std::memcpy(dst + length - sizeof(Word), &b, sizeof(Word));
}

// Copies a match of `length` bytes (at least 2) inside a window, with the
// meaning of a byte-by-byte forward copy: a source less than the length
// behind the destination repeats the bytes just written, one ahead of it
// is read before it is overwritten. No store goes past the match end, so
// the window bytes ahead of it, still needed as history, stay intact.
inline void CodecCopyMatch(uint8_t *dst, const uint8_t *src, uint32_t length) {
    const size_t gap = src > dst ? size_t(src - dst) : size_t(dst - src);
    if (gap >= length) {
        // Disjoint: plain copies. Short ones as two overlapping moves, both
        // loaded before either is stored.
        if (length >= 16) {
            std::memcpy(dst, src, length);
        } else if (length >= 8) {
            CodecCopyTwoWords<uint64_t>(dst, src, length);
        } else if (length >= 4) {
            CodecCopyTwoWords<uint32_t>(dst, src, length);
        } else {
            CodecCopyTwoWords<uint16_t>(dst, src, length);
        }
        return;
    }
    if (gap >= 8) {
        // Overlapping by 8 or more: each word read sees only bytes already
        // final, as in the byte-by-byte copy.
        while (length >= 8) {
            CodecCopy8(dst, src);
            src += 8;
            dst += 8;
            length -= 8;
        }
    } else if (gap == 1 && src < dst) {
        std::memset(dst, *src, length);  // a run of the byte just written
        return;
    }
    while (length--) *dst++ = *src++;
}
