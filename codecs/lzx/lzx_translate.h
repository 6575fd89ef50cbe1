// The x86 call translation of LZX, both ways: the encoder turns the relative
// target after each 0xE8 (a call) into an absolute one, so that calls to one
// function look alike, and the decoder turns it back. Which bytes carry an
// operand, and each way's change of one operand, stand here once, so that
// the two stay each other's inverse; the writer's encoder uses them too.
#pragma once

#include <cstdint>

#include "codecs/lzx/lzx_internal.h"

// Calls operand(k) for each 0xE8 at bytes[k], k from `k` below `stop`, and
// skips the 4 bytes after each one (its operand) whatever they hold. The
// bytes looked at are never those an operand rewrote, so a translation may
// be done in place.
template <typename Operand>
inline void LzxScanCalls(const uint8_t *bytes, uint32_t k, uint32_t stop, Operand operand) {
    for (; k < stop; k++) {
        if (bytes[k] != 0xE8) continue;
        operand(k);
        k += 4;
    }
}

inline uint32_t LzxLoad32(const uint8_t *p) {
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void LzxStore32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The encoder's way: the 4 bytes at p, after the 0xE8 at stream position
// c, become absolute where the target lies in [0, translationSize) (the
// decoder subtracts c again), and a value in [translationSize - c,
// translationSize) moves below 0 (the decoder adds translationSize); any
// other value stays, which the decoder leaves as it is.
inline void LzxTranslateOperand(uint8_t *p, uint32_t c, uint32_t translationSize) {
    const int64_t T = translationSize, position = c;
    const int64_t a = static_cast<int32_t>(LzxLoad32(p));
    int64_t v = a;
    if (a >= -position && a < T - position) v = a + position;
    else if (a >= T - position && a < T) v = a - T;
    LzxStore32(p, static_cast<uint32_t>(v));
}

// The decoder's way: the 4 bytes at q, those after the 0xE8 at output
// position c, turned back into a relative value written to p: an absolute
// target inside the translated range, or a negative value from before the
// stream start; anything else stays. The cases are chosen without a branch,
// since which one comes is a coin toss; an unchanged value is written back
// as it was.
inline void LzxUntranslateOperand(const uint8_t *q, uint8_t *p, uint32_t c, uint32_t translationSize) {
    const uint32_t v = LzxLoad32(q);
    const uint32_t absolute = 0u - uint32_t(v < translationSize);
    const uint32_t negative = (0u - uint32_t((uint64_t(1) << 32) - v <= c)) & ~absolute;
    LzxStore32(p, v - (c & absolute) + (translationSize & negative));
}

// Undoes the translation over the n bytes at `buffer`, a copy of those at
// `source` (or the same bytes), whose first byte is output byte `position`
// of the stream: the bytes are looked at in `source` and rewritten in
// `buffer`.
void LzxUntranslateCalls(const uint8_t *source, uint8_t *buffer, uint32_t n, uint32_t position,
                         uint32_t translationSize);
// The same without the processor-specific build it may choose.
void LzxUntranslateCallsPortable(const uint8_t *source, uint8_t *buffer, uint32_t n, uint32_t position,
                                 uint32_t translationSize);
