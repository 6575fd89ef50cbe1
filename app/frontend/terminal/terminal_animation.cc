// The animation control on a terminal: the AVI's frames decoded in order
// into one picture, scaled down by averaging to a few character cells, two
// pixels a cell (upper half block in the foreground colour over the
// background colour), in 24-bit colour where the terminal says it has it,
// else in the 256-colour palette.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/frontend/terminal/terminal_internal.h"
#include "resources/animation.h"

// Pictures larger than this are not worth scaling down to a few cells.
constexpr uint32_t kMaxAnimationPixels = 1u << 20;

struct TerminalAnimation {
    AviInfo info;
    uint8_t *pixels;
    AviPlayback playback;
};

namespace {

constexpr char kUpperHalf[] = "\u2580";
constexpr char kLowerHalf[] = "\u2584";

struct Rgb {
    unsigned r, g, b;
    bool transparent;
};

bool SameColour(const Rgb &a, const Rgb &b) {
    return a.transparent == b.transparent && (a.transparent || (a.r == b.r && a.g == b.g && a.b == b.b));
}

// Average colour of the source rectangle [x0, x1) x [y0, y1) without the
// background (the colour of the picture's top-left pixel, as a transparent
// animation control takes it); transparent when the background covers
// most of it, so that the terminal's own background shows there.
Rgb Average(const TerminalAnimation *animation, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
    const AviInfo &info = animation->info;
    uint8_t background = animation->pixels[0];
    unsigned long r = 0, g = 0, b = 0, n = 0, transparent = 0;
    for (uint32_t y = y0; y < y1; y++) {
        const uint8_t *line = animation->pixels + static_cast<size_t>(y) * info.width;
        for (uint32_t x = x0; x < x1; x++) {
            if (line[x] == background) {
                transparent++;
                continue;
            }
            uint32_t colour = info.palette[line[x]];
            r += (colour >> 16) & 0xFF;
            g += (colour >> 8) & 0xFF;
            b += colour & 0xFF;
            n++;
        }
    }
    if (!n || transparent > n) return {0, 0, 0, true};
    return {static_cast<unsigned>(r / n), static_cast<unsigned>(g / n), static_cast<unsigned>(b / n), false};
}

// Nearest entry of the 6x6x6 cube or the grey ramp of the 256 colours.
int Palette256(Rgb c) {
    auto level = [](unsigned v) { return v < 48 ? 0 : v < 115 ? 1 : static_cast<int>((v - 35) / 40); };
    static const unsigned kCubeValues[6] = {0, 95, 135, 175, 215, 255};
    int r = level(c.r), g = level(c.g), b = level(c.b);
    unsigned grey = (c.r + c.g + c.b) / 3;
    int greyIndex = grey > 238 ? 23 : grey < 8 ? 0 : static_cast<int>((grey - 8) / 10);
    unsigned greyValue = 8 + 10 * static_cast<unsigned>(greyIndex);
    auto distance = [&](unsigned r2, unsigned g2, unsigned b2) {
        long dr = static_cast<long>(c.r) - r2, dg = static_cast<long>(c.g) - g2, db = static_cast<long>(c.b) - b2;
        return dr * dr + dg * dg + db * db;
    };
    if (distance(greyValue, greyValue, greyValue) < distance(kCubeValues[r], kCubeValues[g], kCubeValues[b]))
        return 232 + greyIndex;
    return 16 + 36 * r + 6 * g + b;
}

int ColourEscape(char *out, size_t capacity, bool background, Rgb c, bool trueColor) {
    if (c.transparent) return std::snprintf(out, capacity, "\x1b[%dm", background ? 49 : 39);
    if (trueColor)
        return std::snprintf(out, capacity, "\x1b[%d;2;%u;%u;%um", background ? 48 : 38, c.r, c.g, c.b);
    return std::snprintf(out, capacity, "\x1b[%d;5;%dm", background ? 48 : 38, Palette256(c));
}

}  // namespace

TerminalAnimation *AnimationCreate(const PlatformControl *control) {
    if (!control || !control->avi || !control->aviSize) return nullptr;
    TerminalAnimation *animation = static_cast<TerminalAnimation *>(std::calloc(1, sizeof(TerminalAnimation)));
    if (!animation) return nullptr;
    if (!AviOpen(control->avi, control->aviSize, &animation->info) ||
        animation->info.width * animation->info.height > kMaxAnimationPixels) {
        std::free(animation);
        return nullptr;
    }
    animation->pixels = static_cast<uint8_t *>(
        std::calloc(static_cast<size_t>(animation->info.width) * animation->info.height, 1));
    if (!animation->pixels) {
        std::free(animation);
        return nullptr;
    }
    AviPlaybackStart(&animation->playback, &animation->info, animation->pixels);
    return animation;
}

void AnimationDestroy(TerminalAnimation *animation) {
    if (!animation) return;
    std::free(animation->pixels);
    std::free(animation);
}

bool AnimationDraw(TerminalAnimation *animation, uint32_t frame, TerminalCanvas *canvas, int firstRow,
                   int left, int cols, int rows) {
    if (!animation || cols <= 0 || rows <= 0) return false;
    const AviInfo &info = animation->info;
    if (!AviPlaybackSeek(&animation->playback, frame % info.frameCount)) return false;
    bool trueColor = TerminalGet()->trueColor;
    uint32_t pixelRows = static_cast<uint32_t>(rows) * 2;
    for (int row = 0; row < rows; row++) {
        int canvasRow = firstRow + row;
        CanvasSpaces(canvas, canvasRow, left);
        // Nothing set yet: colours no picture has.
        Rgb lastTop = {256, 0, 0, false}, lastBottom = {256, 0, 0, false};
        for (int col = 0; col < cols; col++) {
            // The source rectangle of each half cell, never empty.
            uint32_t x0 = static_cast<uint32_t>(col) * info.width / static_cast<uint32_t>(cols);
            uint32_t x1 = static_cast<uint32_t>(col + 1) * info.width / static_cast<uint32_t>(cols);
            if (x1 <= x0) x1 = x0 + 1;
            Rgb halves[2];
            for (int half = 0; half < 2; half++) {
                uint32_t pixelRow = static_cast<uint32_t>(row) * 2 + static_cast<uint32_t>(half);
                uint32_t y0 = pixelRow * info.height / pixelRows;
                uint32_t y1 = (pixelRow + 1) * info.height / pixelRows;
                if (y1 <= y0) y1 = y0 + 1;
                halves[half] = Average(animation, x0, x1 < info.width ? x1 : info.width, y0,
                                       y1 < info.height ? y1 : info.height);
            }
            // The glyph's own half takes the opaque colour: the upper half
            // block normally, the lower one when only the bottom is drawn.
            Rgb foreground = halves[0], background = halves[1];
            const char *glyph = kUpperHalf;
            if (halves[0].transparent && !halves[1].transparent) {
                foreground = halves[1];
                background = halves[0];
                glyph = kLowerHalf;
            } else if (halves[0].transparent) {
                glyph = " ";
                foreground = lastTop;   // not shown: keep whatever is set
            }
            char escape[48];
            // Colours only where they change along the row.
            if (!SameColour(foreground, lastTop)) {
                int n = ColourEscape(escape, sizeof escape, false, foreground, trueColor);
                CanvasPut(canvas, canvasRow, escape, static_cast<size_t>(n));
                lastTop = foreground;
            }
            if (!SameColour(background, lastBottom)) {
                int n = ColourEscape(escape, sizeof escape, true, background, trueColor);
                CanvasPut(canvas, canvasRow, escape, static_cast<size_t>(n));
                lastBottom = background;
            }
            CanvasText(canvas, canvasRow, glyph);
        }
        CanvasText(canvas, canvasRow, "\x1b[0m");
    }
    return true;
}
