// Icon image reader.
#include "resources/icon.h"

namespace {

constexpr uint32_t kHeaderSize = 40;

// Both readers take little-endian values, as stored in the bitmap header.
uint32_t Le16(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Rows are padded to whole 32-bit words: 16 pixels at 4 bits is 64 bits, so 8 bytes, and the
// 16-bit mask row also takes 4 bytes.
uint32_t PaddedRow(uint32_t bits) { return (bits + 31) / 32 * 4; }

}  // namespace

bool IconDecode(const uint8_t *data, uint32_t size, uint8_t *rgba, size_t capacity, uint32_t *width,
                uint32_t *height) {
    // Every header field read below lies within the first 40 bytes, and the header must fit inside
    // the data.
    if (!data || size < kHeaderSize || Le32(data) < kHeaderSize || Le32(data) > size) return false;
    uint32_t headerSize = Le32(data);
    int32_t w = int32_t(Le32(data + 4)), doubled = int32_t(Le32(data + 8));
    uint32_t bits = Le16(data + 14), compression = Le32(data + 16), used = Le32(data + 32);
    // The height counts picture and mask; only bottom-up, uncompressed,
    // palette pictures are icons of this kind.
    if (w <= 0 || doubled <= 0 || doubled % 2 || compression != 0) return false;
    if (bits != 1 && bits != 4 && bits != 8) return false;
    uint32_t cx = uint32_t(w), cy = uint32_t(doubled) / 2;
    // The dimension cap keeps cx * bits and the row products small enough for 32 bits.
    if (cx > ICON_MAX_DIMENSION || cy > ICON_MAX_DIMENSION || size_t(cx) * cy * 4 > capacity) return false;
    // A colours-used value of 0 means the full palette, for example 16 entries at 4 bits.
    uint32_t colours = used ? used : 1u << bits;
    if (colours > (1u << bits)) return false;
    // Offsets are summed in 64 bits so that a huge colours-used or row size cannot wrap past the
    // size check.
    uint64_t paletteEnd = uint64_t(headerSize) + uint64_t(colours) * 4;
    uint32_t colorRow = PaddedRow(cx * bits), maskRow = PaddedRow(cx);
    uint64_t pictureEnd = paletteEnd + uint64_t(colorRow) * cy;
    if (pictureEnd + uint64_t(maskRow) * cy > size) return false;
    const uint8_t *palette = data + headerSize;
    const uint8_t *picture = data + paletteEnd;
    const uint8_t *mask = data + pictureEnd;
    for (uint32_t y = 0; y < cy; y++) {
        // Rows are stored bottom first, so output row y reads stored row cy - 1 - y.
        const uint8_t *colorLine = picture + size_t(cy - 1 - y) * colorRow;
        const uint8_t *maskLine = mask + size_t(cy - 1 - y) * maskRow;
        for (uint32_t x = 0; x < cx; x++) {
            uint32_t bit = x * bits;
            // Pixels pack from the high bits: at 4 bits, x = 1 gives bit 4 and a shift of 8 - 4 -
            // 4 = 0, the low nibble.
            uint32_t index = (colorLine[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            uint8_t *out = rgba + (size_t(y) * cx + x) * 4;
            bool clear = (maskLine[x / 8] >> (7 - x % 8)) & 1;
            // An index beyond the palette falls back to entry 0, which keeps the palette read
            // inside the checked range.
            if (index >= colours) index = 0;
            // Palette entries are blue, green, red, so they are swapped into RGBA order.
            out[0] = palette[index * 4 + 2];
            out[1] = palette[index * 4 + 1];
            out[2] = palette[index * 4];
            out[3] = clear ? 0 : 255;
        }
    }
    *width = cx;
    *height = cy;
    return true;
}
