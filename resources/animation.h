// Reading the progress animation for the animation control: an AVI file
// (RIFF form "AVI ") whose first video stream holds 8-bit palette pictures,
// run-length encoded (RLE8). The file is borrowed, never copied or trusted:
// every chunk size and offset is checked before use, and nothing here
// allocates.
#pragma once

#include <cstdint>

constexpr uint32_t AVI_COMPRESSION_RLE8 = 1;
constexpr uint32_t AVI_MAX_DIMENSION = 4096;   // larger pictures are refused
constexpr uint32_t AVI_PALETTE_SIZE = 256;

struct AviInfo {
    const uint8_t *data;        // the file, as given to AviOpen
    uint32_t size;
    uint32_t width, height;     // pixels, 1 to AVI_MAX_DIMENSION each
    uint32_t frameCount;        // at least 1
    uint32_t microSecPerFrame;  // at least 1
    uint32_t compression;       // AVI_COMPRESSION_RLE8
    uint32_t paletteSize;       // entries the file defines, 1 to 256
    uint32_t palette[AVI_PALETTE_SIZE];  // 0x00RRGGBB; entries past paletteSize are 0
    // Where the frames are: the chunks of the frame list lie in
    // [moviStart, moviEnd), those of the video stream are tagged
    // frameTag[0] frameTag[1] "dc" or "db".
    uint32_t moviStart, moviEnd;
    char frameTag[2];
};

// Checks the file's structure and fills *info. False, with *info
// unspecified, when the data is not such an animation or is damaged.
bool AviOpen(const uint8_t *data, uint32_t size, AviInfo *info);

// Decodes frame `frame` (0 to frameCount - 1) into pixels: width * height
// palette indices, top row first. Pixels the frame does not draw (a skip in
// RLE8, a line ended early, an empty frame chunk that repeats the previous
// picture) keep their values, so a player decodes the frames in order into
// one buffer. Returns false for a frame out of range or damaged data; pixels
// may then be partly written, but never outside the width * height bytes.
bool AviDecodeFrame(const AviInfo *info, uint32_t frame, uint8_t *pixels);

// The RLE8 decoder behind AviDecodeFrame: decodes `size` bytes into a
// width * height picture (top row first; the data's lines run bottom first).
// Runs and absolute stretches that would leave the line or the picture,
// skips past the picture, and data that ends before its end-of-bitmap mark
// are rejected.
bool AviDecodeRle8(const uint8_t *src, uint32_t size, uint32_t width, uint32_t height,
                   uint8_t *pixels);

// Playing the frames in order into one picture, as a player must (a frame
// only draws what changed): `pixels` (width * height bytes, the caller's)
// holds the picture of frame `shownFrame`. Going back starts over from a
// cleared picture; a damaged frame stops the playback for good.
struct AviPlayback {
    const AviInfo *info;
    uint8_t *pixels;
    int64_t shownFrame;   // -1 before the first frame
    int broken;
};

void AviPlaybackStart(AviPlayback *playback, const AviInfo *info, uint8_t *pixels);
// Brings the picture to frame `frame` (0 to frameCount - 1); false when the
// playback is broken or the frame is out of range.
bool AviPlaybackSeek(AviPlayback *playback, uint32_t frame);
