// x86 call translation on the encoder side: deciding whether the input is
// x86 code, and turning the relative targets of E8 call instructions into
// absolute ones so that repeated calls to one function look alike.
#include <algorithm>

#include "writer/lzx_internal.h"

static uint32_t LzxLoad32(const uint8_t *p) {
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool LzxLooksLikeX86(const uint8_t *data, size_t size) {
    // In code, most 0xE8 bytes start calls whose 32-bit displacement is
    // small (top byte 0x00 or 0xFF); elsewhere that holds for about 1 in
    // 128. Text has next to no 0xE8 bytes at all.
    uint64_t candidates = 0, calls = 0;
    for (size_t k = 0; k + 5 <= size; k++) {
        if (data[k] != 0xE8) continue;
        candidates++;
        uint8_t top = data[k + 4];
        if (top == 0x00 || top == 0xFF) {
            calls++;
            k += 4;
        }
    }
    return calls >= 16 && calls * 4 >= candidates;
}

void LzxTranslateForward(uint8_t *data, size_t size, uint32_t translationSize) {
    const int64_t T = translationSize;
    for (uint64_t frame = 0; frame < LZX_TRANSLATION_FRAMES; frame++) {
        uint64_t start = frame * LZX_FRAME_SIZE;
        if (start >= size) break;
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(LZX_FRAME_SIZE, size - start));
        if (n < LZX_TRANSLATION_MIN_FRAME) continue;
        uint8_t *buf = data + start;
        // Same scan as the decoder's: it sees these bytes outside the
        // operands unchanged, so it stops at the same places.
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
}
