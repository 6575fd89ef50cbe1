// Output of a decoded frame: the copy out of the window and the reversal of
// the x86 call translation (absolute call targets back to relative ones),
// done on the caller's copy so the window keeps the bytes matches refer to.
#include <cstring>

#include "codecs/lzx/lzx_internal.h"

void LzxTranslateCalls(uint8_t *buffer, uint32_t n, uint32_t position, uint32_t translationSize) {
    if (n < LZX_TRANSLATION_MIN_FRAME) return;
    // No 0xE8 is looked at in the last 10 bytes, so the 4 bytes after a
    // translated one always lie inside the frame. memchr finds the next
    // candidate without a bounds test per byte.
    const uint32_t stop = n - LZX_TRANSLATION_TAIL;
    uint32_t k = 0;
    while (k < stop) {
        const void *hit = std::memchr(buffer + k, 0xE8, stop - k);
        if (hit == nullptr) break;
        k = static_cast<uint32_t>(static_cast<const uint8_t *>(hit) - buffer);
        uint8_t *p = buffer + k + 1;
        const uint32_t c = position + k;
        uint32_t v = p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
        if (v < translationSize) {
            v -= c;  // an absolute target inside the translated range
        } else if ((uint64_t(1) << 32) - v <= c) {
            v += translationSize;  // a negative value from before the stream start
        } else {
            k += 5;
            continue;
        }
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        p[3] = static_cast<uint8_t>(v >> 24);
        k += 5;
    }
}

void LzxEmitFrame(LzxDecoder *d, uint32_t n) {
    if (d->output == nullptr) return;
    // The frame ends at the window position; at position 0 it ended at the
    // window end.
    uint32_t end = d->windowPosition != 0 ? d->windowPosition : d->windowSize;
    std::memcpy(d->output, d->window + end - n, n);
    if (d->translationSize != 0 && d->frameCounter < LZX_TRANSLATION_FRAMES) {
        LzxTranslateCalls(d->output, n, d->translationPosition, d->translationSize);
        d->translationPosition += n;
    }
}
