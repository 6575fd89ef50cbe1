// RLE8 decoder. The data is a sequence of two-byte codes: a non-zero count
// and a value draw a run; 00 00 ends a line, 00 01 ends the picture, 00 02
// dx dy skips right and up, 00 n (n >= 3) is followed by n literal pixels
// padded to an even length. Lines run from the bottom of the picture.
#include <cstddef>
#include <cstring>

#include "resources/animation.h"

bool AviDecodeRle8(const uint8_t *src, uint32_t size, uint32_t width, uint32_t height,
                   uint8_t *pixels) {
    if (!src || !pixels || width == 0 || height == 0)
        return false;
    uint32_t pos = 0;
    uint32_t x = 0;      // 0 to width
    uint32_t line = 0;   // from the bottom; height once past the top line
    auto Row = [&]() { return pixels + size_t(height - 1 - line) * width; };
    for (;;) {
        if (size - pos < 2)
            return false;   // the end-of-bitmap mark is missing
        uint32_t count = src[pos], value = src[pos + 1];
        pos += 2;
        if (count != 0) {
            if (line >= height || count > width - x)
                return false;
            std::memset(Row() + x, int(value), count);
            x += count;
            continue;
        }
        switch (value) {
        case 0:   // end of line
            if (line >= height)
                return false;
            line++;
            x = 0;
            break;
        case 1:   // end of bitmap
            return true;
        case 2: { // skip
            if (size - pos < 2)
                return false;
            uint32_t dx = src[pos], dy = src[pos + 1];
            pos += 2;
            if (dx > width - x || dy > height - line)
                return false;
            x += dx;
            line += dy;
            break;
        }
        default: { // absolute: value literal pixels, padded to an even count
            uint32_t padded = value + (value & 1);
            if (size - pos < padded || line >= height || value > width - x)
                return false;
            std::memcpy(Row() + x, src + pos, value);
            x += value;
            pos += padded;
            break;
        }
        }
    }
}
