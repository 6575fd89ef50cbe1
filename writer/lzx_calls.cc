// x86 call translation on the encoder side: deciding whether the input is
// x86 code, and turning the relative targets of E8 call instructions into
// absolute ones so that repeated calls to one function look alike.
#include <algorithm>

#include "writer/lzx_internal.h"

static uint32_t LzxLoad32(const uint8_t *p) {
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void LzxCountCalls(LzxCallCount &c, const uint8_t *bytes, uint64_t at, size_t n, uint64_t size) {
    // In code, most 0xE8 bytes start calls whose 32-bit displacement is
    // small (top byte 0x00 or 0xFF); elsewhere that holds for about 1 in
    // 128. Text has next to no 0xE8 bytes at all.
    uint64_t k = std::max(c.next, at);
    for (; k + 5 <= size && k + 4 < at + n; k++) {
        if (bytes[k - at] != 0xE8) continue;
        c.candidates++;
        uint8_t top = bytes[k + 4 - at];
        if (top == 0x00 || top == 0xFF) {
            c.calls++;
            k += 4;
        }
    }
    c.next = k;
}

bool LzxCallsPay(const LzxCallCount &c) { return c.calls >= 16 && c.calls * 4 >= c.candidates; }

bool LzxLooksLikeX86(const uint8_t *data, size_t size) {
    LzxCallCount c;
    LzxCountCalls(c, data, 0, size, size);
    return LzxCallsPay(c);
}

void LzxTranslateFrame(uint8_t *buf, uint32_t n, uint64_t start, uint32_t translationSize) {
    if (start / LZX_FRAME_SIZE >= LZX_TRANSLATION_FRAMES || n < LZX_TRANSLATION_MIN_FRAME) return;
    const int64_t T = translationSize;
    // Same scan as the decoder's: it sees these bytes outside the operands
    // unchanged, so it stops at the same places.
    for (uint32_t k = 0; k < n - LZX_TRANSLATION_TAIL; k++) {
        if (buf[k] != 0xE8) continue;
        const int64_t c = static_cast<int64_t>(start + k);
        int64_t a = static_cast<int32_t>(LzxLoad32(buf + k + 1));
        int64_t v = a;
        if (a >= -c && a < T - c) v = a + c;         // decodes by subtracting c
        else if (a >= T - c && a < T) v = a - T;     // decodes by adding T
        uint32_t out = static_cast<uint32_t>(v);
        buf[k + 1] = static_cast<uint8_t>(out);
        buf[k + 2] = static_cast<uint8_t>(out >> 8);
        buf[k + 3] = static_cast<uint8_t>(out >> 16);
        buf[k + 4] = static_cast<uint8_t>(out >> 24);
        k += 4;
    }
}
