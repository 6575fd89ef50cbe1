// Draws the program's icon, a folder holding a page, at 32 x 32 and 16 x 16
// pixels in 16 colours, and writes both images with their icon group into a
// C++ source. Run at build time: make_icons OUTPUT.cc
//
// Each image is stored as an icon file keeps it: a bitmap header with twice
// the height (colour picture and mask), the 16-colour palette, the colour
// picture at 4 bits per pixel and the 1-bit transparency mask, rows bottom
// first, each padded to 32 bits.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "resources/array_source.h"
#include "resources/canvas.h"

namespace {

// The standard 16-colour palette; kClear marks transparent pixels while
// drawing and is stored as black under a set mask bit.
constexpr uint32_t kPalette[16] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};
enum : uint8_t { kBlack = 0, kOlive = 3, kNavy = 4, kGray = 8, kYellow = 11, kBlue = 12, kWhite = 15,
                 kClear = 16 };
constexpr uint16_t kLargeIconId = 1;
constexpr uint16_t kSmallIconId = 2;

void DrawPolygon(Canvas *c, double scale, std::initializer_list<CanvasPoint> pts, uint8_t fill,
                 uint8_t edge) {
    std::vector<CanvasPoint> scaled;
    for (CanvasPoint p : pts)
        scaled.push_back({p.x * scale, p.y * scale});
    CanvasFillPolygon(c, scaled.data(), int(scaled.size()), fill);
    CanvasOutline(c, scaled.data(), int(scaled.size()), edge);
}

// Drawn on a 32-unit grid, scaled to the icon's size.
Canvas DrawIcon(int size) {
    Canvas c = CanvasCreate(size, size, kClear);
    double s = size / 32.0;
    DrawPolygon(&c, s, {{1, 5}, {12, 5}, {15, 8}, {31, 8}, {31, 29}, {1, 29}}, kOlive, kBlack);
    DrawPolygon(&c, s, {{8, 2}, {20, 2}, {25, 7}, {25, 22}, {8, 22}}, kWhite, kBlack);
    if (size >= 32) {
        DrawPolygon(&c, s, {{20, 2}, {20, 7}, {25, 7}}, kWhite, kGray);
        for (int y = 6; y <= 12; y += 3)
            CanvasLine(&c, 11, y, y == 6 ? 18 : 21, y, kNavy);
    } else {
        CanvasLine(&c, 6, 5, 10, 5, kBlue);
        CanvasLine(&c, 6, 7, 10, 7, kBlue);
    }
    DrawPolygon(&c, s, {{0, 14}, {27, 14}, {31, 29}, {4, 29}}, kYellow, kBlack);
    return c;
}

struct Bytes {
    std::vector<uint8_t> out;
    void U8(uint32_t v) { out.push_back(uint8_t(v)); }
    void U16(uint32_t v) { U8(v); U8(v >> 8); }
    void U32(uint32_t v) { U16(v & 0xFFFF); U16(v >> 16); }
};

uint32_t PaddedRow(uint32_t bits) { return (bits + 31) / 32 * 4; }

std::vector<uint8_t> IconImage(const Canvas &c) {
    const uint32_t w = uint32_t(c.width), h = uint32_t(c.height);
    const uint32_t colorRow = PaddedRow(w * 4), maskRow = PaddedRow(w);
    Bytes b;
    b.U32(40);
    b.U32(w);
    b.U32(2 * h);                   // colour picture and mask
    b.U16(1);                       // planes
    b.U16(4);                       // bits per pixel
    b.U32(0);                       // uncompressed
    b.U32((colorRow + maskRow) * h);
    b.U32(0); b.U32(0);
    b.U32(0);                       // colours used: all 16
    b.U32(0);
    for (uint32_t rgb : kPalette) {
        b.U8(rgb); b.U8(rgb >> 8); b.U8(rgb >> 16); b.U8(0);
    }
    for (uint32_t y = h; y-- > 0;) {
        std::vector<uint8_t> row(colorRow, 0);
        for (uint32_t x = 0; x < w; x++) {
            uint8_t p = c.pixels[y * w + x];
            uint8_t index = p == kClear ? uint8_t(kBlack) : p;
            row[x / 2] |= uint8_t(x % 2 ? index : index << 4);
        }
        b.out.insert(b.out.end(), row.begin(), row.end());
    }
    for (uint32_t y = h; y-- > 0;) {
        std::vector<uint8_t> row(maskRow, 0);
        for (uint32_t x = 0; x < w; x++)
            if (c.pixels[y * w + x] == kClear)
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
        b.out.insert(b.out.end(), row.begin(), row.end());
    }
    return b.out;
}

std::vector<uint8_t> IconGroup(const NamedBytes *images, const uint16_t *ids, const int *sizes,
                               int count) {
    Bytes b;
    b.U16(0);                       // reserved
    b.U16(1);                       // icons
    b.U16(uint32_t(count));
    for (int i = 0; i < count; i++) {
        b.U8(uint32_t(sizes[i]));   // width
        b.U8(uint32_t(sizes[i]));   // height
        b.U8(16);                   // colours
        b.U8(0);
        b.U16(1);                   // planes
        b.U16(4);                   // bits per pixel
        b.U32(uint32_t(images[i].bytes.size()));
        b.U16(ids[i]);
    }
    return b.out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons OUTPUT.cc\n");
        return 2;
    }
    const int sizes[2] = {32, 16};
    const uint16_t ids[2] = {kLargeIconId, kSmallIconId};
    NamedBytes arrays[3] = {
        {"kIconLarge", "Icon 1: 32 x 32, 16 colours.", IconImage(DrawIcon(32))},
        {"kIconSmall", "Icon 2: 16 x 16, 16 colours.", IconImage(DrawIcon(16))},
        {"kIconGroup", "Icon group 1: icons 1 and 2.", {}},
    };
    arrays[2].bytes = IconGroup(arrays, ids, sizes, 2);
    return WriteArraySource(argv[1], "make_icons", arrays, 3) ? 0 : 1;
}
