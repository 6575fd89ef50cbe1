// x86 call translation on the encoder side: deciding whether the input is
// x86 code, and turning the relative targets of E8 call instructions into
// absolute ones so that repeated calls to one function look alike.
#include <algorithm>

#include "codecs/lzx/lzx_translate.h"
#include "writer/lzx_encoder.h"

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
    // The decoder's scan: it sees these bytes outside the operands
    // unchanged, so it stops at the same places.
    const uint32_t first = static_cast<uint32_t>(start);   // below 2^30: within the translated frames
    LzxScanCalls(buf, 0, n - LZX_TRANSLATION_TAIL,
                 [&](uint32_t k) { LzxTranslateOperand(buf + k + 1, first + k, translationSize); });
}
