// Draws the progress animation, a page flying from an open box into a
// folder, and writes it as an AVI file (one RLE8 video stream, 272 x 60, 32
// frames at 10 frames per second) into a C++ source defining
// kProgressAnimation. Run at build time: make_animation OUTPUT.cc
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "resources/array_source.h"
#include "resources/canvas.h"
#include "resources/rle8_encode.h"

namespace {

constexpr int kWidth = 272;
constexpr int kHeight = 60;
constexpr int kFrames = 32;
constexpr int kFlightFrames = 28;   // then the page rests in the folder
constexpr uint32_t kMicroSecPerFrame = 100000;
constexpr uint32_t kCompressionRle8 = 1;

// Palette indices. Index 0 is the background; the control makes it
// transparent, so it also fills the corner pixel.
enum : uint8_t {
    kBackground, kOutline, kBoxFront, kBoxFlap, kBoxInside, kFolderBack, kFolderFront,
    kFolderEdge, kPage, kPageFold, kPageLine, kColorCount
};
constexpr uint32_t kColors[kColorCount] = {
    0xC0C0C0, 0x303030, 0xC08848, 0xA87038, 0x5C3A1C, 0xD8A830, 0xF8D468,
    0x8C6410, 0xFFFFFF, 0xD0D0D0, 0x3C64C8,
};

void DrawPolygon(Canvas *c, std::initializer_list<CanvasPoint> pts, uint8_t fill, uint8_t edge) {
    CanvasFillPolygon(c, pts.begin(), int(pts.size()), fill);
    CanvasOutline(c, pts.begin(), int(pts.size()), edge);
}

// The scenery behind the page: the box's inside and flaps, the folder's back.
void DrawBackLayer(Canvas *c) {
    DrawPolygon(c, {{16, 28}, {72, 28}, {74, 34}, {14, 34}}, kBoxInside, kOutline);
    DrawPolygon(c, {{16, 28}, {14, 34}, {2, 25}, {7, 19}}, kBoxFlap, kOutline);
    DrawPolygon(c, {{72, 28}, {74, 34}, {86, 25}, {81, 19}}, kBoxFlap, kOutline);
    DrawPolygon(c, {{196, 20}, {214, 20}, {219, 25}, {258, 25}, {258, 55}, {196, 55}},
                kFolderBack, kFolderEdge);
}

// What the page passes behind: the box's front and the folder's front flap.
void DrawFrontLayer(Canvas *c) {
    DrawPolygon(c, {{14, 34}, {74, 34}, {74, 56}, {14, 56}}, kBoxFront, kOutline);
    CanvasLine(c, 40, 34, 40, 55, kBoxFlap);  // the tape
    CanvasLine(c, 48, 34, 48, 55, kBoxFlap);
    DrawPolygon(c, {{191, 35}, {253, 35}, {258, 55}, {196, 55}}, kFolderFront, kFolderEdge);
}

// A page 16 x 20 with a folded corner and four lines of text.
void DrawPage(Canvas *c, int cx, int cy) {
    double x0 = cx - 8, y0 = cy - 10, x1 = cx + 8, y1 = cy + 10;
    DrawPolygon(c, {{x0, y0}, {x1 - 5, y0}, {x1, y0 + 5}, {x1, y1}, {x0, y1}}, kPage, kOutline);
    DrawPolygon(c, {{x1 - 5, y0}, {x1 - 5, y0 + 5}, {x1, y0 + 5}}, kPageFold, kOutline);
    for (int line = 0; line < 4; line++)
        CanvasLine(c, cx - 5, cy - 3 + 3 * line, cx + (line == 3 ? 0 : 4), cy - 3 + 3 * line,
                   kPageLine);
}

std::vector<uint8_t> DrawFrame(int frame) {
    Canvas c = CanvasCreate(kWidth, kHeight, kBackground);
    DrawBackLayer(&c);
    if (frame < kFlightFrames) {
        // A parabola from inside the box to inside the folder, peaking near
        // the top of the picture.
        double t = double(frame) / (kFlightFrames - 1);
        double x = 44 + (226 - 44) * t;
        double y = 40 + (44 - 40) * t - 116 * t * (1 - t);
        DrawPage(&c, int(x + 0.5), int(y + 0.5));
    }
    DrawFrontLayer(&c);
    return c.pixels;
}

struct Writer {
    std::vector<uint8_t> out;

    void U16(uint32_t v) { out.push_back(uint8_t(v)); out.push_back(uint8_t(v >> 8)); }
    void U32(uint32_t v) { U16(v & 0xFFFF); U16(v >> 16); }
    void Tag(const char *t) { out.insert(out.end(), t, t + 4); }
    // Starts a chunk (or a list with its type) and returns where its size goes.
    size_t Begin(const char *id, const char *listType = nullptr) {
        Tag(id);
        size_t at = out.size();
        U32(0);
        if (listType)
            Tag(listType);
        return at;
    }
    void End(size_t at) {
        uint32_t size = uint32_t(out.size() - at - 4);
        for (int i = 0; i < 4; i++)
            out[at + i] = uint8_t(size >> (8 * i));
        if (size & 1)
            out.push_back(0);  // chunks start on even offsets
    }
};

std::vector<uint8_t> BuildAvi() {
    std::vector<std::vector<uint8_t>> frames;
    uint32_t largest = 0;
    for (int f = 0; f < kFrames; f++) {
        std::vector<uint8_t> pixels = DrawFrame(f);
        frames.push_back(Rle8Encode(pixels.data(), kWidth, kHeight));
        largest = std::max(largest, uint32_t(frames.back().size()));
    }
    const uint32_t rate = 1000000 / kMicroSecPerFrame;

    Writer w;
    size_t riff = w.Begin("RIFF", "AVI ");
    size_t hdrl = w.Begin("LIST", "hdrl");
    size_t avih = w.Begin("avih");
    w.U32(kMicroSecPerFrame);
    w.U32(largest * rate);       // maximum bytes per second
    w.U32(0);                    // padding granularity
    w.U32(0x10);                 // flags: has an index
    w.U32(kFrames);
    w.U32(0);                    // initial frames
    w.U32(1);                    // streams
    w.U32(largest + 8);          // suggested buffer size
    w.U32(kWidth);
    w.U32(kHeight);
    for (int i = 0; i < 4; i++)
        w.U32(0);
    w.End(avih);
    size_t strl = w.Begin("LIST", "strl");
    size_t strh = w.Begin("strh");
    w.Tag("vids");
    w.Tag("RLE ");
    w.U32(0);                    // flags
    w.U16(0);                    // priority
    w.U16(0);                    // language
    w.U32(0);                    // initial frames
    w.U32(1);                    // scale
    w.U32(rate);                 // rate: frames per second at scale 1
    w.U32(0);                    // start
    w.U32(kFrames);              // length
    w.U32(largest + 8);
    w.U32(0xFFFFFFFF);           // quality: default
    w.U32(0);                    // sample size: varies
    w.U16(0); w.U16(0); w.U16(kWidth); w.U16(kHeight);
    w.End(strh);
    size_t strf = w.Begin("strf");
    w.U32(40);                   // bitmap header size
    w.U32(kWidth);
    w.U32(kHeight);              // positive: bottom row first
    w.U16(1);                    // planes
    w.U16(8);                    // bits per pixel
    w.U32(kCompressionRle8);
    w.U32(largest);
    w.U32(0); w.U32(0);          // pixels per metre
    w.U32(256);                  // colours used
    w.U32(0);                    // colours important: all
    for (int i = 0; i < 256; i++) {
        // Unused entries carry a grey ramp, so that no index is undefined.
        uint32_t rgb = i < kColorCount ? kColors[i] : uint32_t(i) * 0x010101;
        w.out.push_back(uint8_t(rgb));        // blue, green, red, reserved
        w.out.push_back(uint8_t(rgb >> 8));
        w.out.push_back(uint8_t(rgb >> 16));
        w.out.push_back(0);
    }
    w.End(strf);
    w.End(strl);
    w.End(hdrl);

    size_t movi = w.Begin("LIST", "movi");
    size_t moviType = movi + 4;  // index offsets count from the list type
    std::vector<uint32_t> offsets;
    for (const std::vector<uint8_t> &frame : frames) {
        offsets.push_back(uint32_t(w.out.size() - moviType));
        size_t chunk = w.Begin("00dc");
        w.out.insert(w.out.end(), frame.begin(), frame.end());
        w.End(chunk);
    }
    w.End(movi);
    size_t idx1 = w.Begin("idx1");
    for (int f = 0; f < kFrames; f++) {
        w.Tag("00dc");
        w.U32(0x10);             // key frame
        w.U32(offsets[f]);
        w.U32(uint32_t(frames[f].size()));
    }
    w.End(idx1);
    w.End(riff);
    return w.out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_animation OUTPUT.cc\n");
        return 2;
    }
    NamedBytes avi = {"kProgressAnimation",
                      "The progress animation: a page flying from a box into a folder.", BuildAvi()};
    return WriteArraySource(argv[1], "make_animation", &avi, 1) ? 0 : 1;
}
