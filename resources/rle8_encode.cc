// RLE8 encoder.
#include "resources/rle8_encode.h"

#include <cstddef>

namespace {

constexpr uint32_t kMaxCount = 255;
// Absolute mode needs at least three pixels (00 01 and 00 02 are escapes),
// and a run of three already pays for itself.
constexpr uint32_t kMinAbsolute = 3;
constexpr uint32_t kMinRun = 3;

uint32_t RunLength(const uint8_t *line, uint32_t x, uint32_t width) {
    uint32_t n = 1;
    while (x + n < width && n < kMaxCount && line[x + n] == line[x])
        n++;
    return n;
}

void EncodeLine(const uint8_t *line, uint32_t width, std::vector<uint8_t> *out) {
    uint32_t x = 0;
    while (x < width) {
        uint32_t run = RunLength(line, x, width);
        if (run >= kMinRun) {
            out->push_back(uint8_t(run));
            out->push_back(line[x]);
            x += run;
            continue;
        }
        // Gather pixels up to the next worthwhile run.
        uint32_t end = x;
        while (end < width && end - x < kMaxCount && RunLength(line, end, width) < kMinRun)
            end++;
        uint32_t n = end - x;
        if (n >= kMinAbsolute) {
            out->push_back(0);
            out->push_back(uint8_t(n));
            out->insert(out->end(), line + x, line + end);
            if (n & 1)
                out->push_back(0);  // absolute data ends on a 16-bit boundary
            x = end;
        } else {
            // One or two pixels: short runs are cheaper than absolute mode.
            while (x < end) {
                uint32_t same = RunLength(line, x, end);
                out->push_back(uint8_t(same));
                out->push_back(line[x]);
                x += same;
            }
        }
    }
}

}  // namespace

std::vector<uint8_t> Rle8Encode(const uint8_t *pixels, uint32_t width, uint32_t height) {
    std::vector<uint8_t> out;
    for (uint32_t line = 0; line < height; line++) {
        EncodeLine(pixels + size_t(height - 1 - line) * width, width, &out);
        if (line + 1 < height) {
            out.push_back(0);  // end of line
            out.push_back(0);
        }
    }
    out.push_back(0);  // end of bitmap
    out.push_back(1);
    return out;
}
