// AVI animation reader and RLE8 decoder.
#include "resources/animation.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr uint32_t kChunkHeader = 8;        // four-character id and 32-bit size
constexpr uint32_t kMainHeaderSize = 56;    // avih
constexpr uint32_t kStreamHeaderMin = 32;   // strh up to the rate and start
constexpr uint32_t kBitmapHeaderSize = 40;

uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 |
                                         uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
bool IsTag(const uint8_t *p, const char *tag) { return std::memcmp(p, tag, 4) == 0; }

// A cursor over the chunks that lie in [pos, end) of data.
struct ChunkWalk {
    const uint8_t *data;
    uint32_t pos, end;
};

struct Chunk {
    const uint8_t *id;
    uint32_t body;   // offset of the contents
    uint32_t size;   // size of the contents
};

// Steps to the next chunk. False at the end of the range, and also, with
// *damaged set, when the next chunk's header or contents would leave it.
bool NextChunk(ChunkWalk *walk, Chunk *chunk, bool *damaged) {
    *damaged = false;
    if (walk->pos >= walk->end)
        return false;
    if (walk->end - walk->pos < kChunkHeader) {
        *damaged = true;
        return false;
    }
    const uint8_t *header = walk->data + walk->pos;
    uint32_t size = Le32(header + 4);
    uint32_t body = walk->pos + kChunkHeader;
    if (size > walk->end - body) {
        *damaged = true;
        return false;
    }
    chunk->id = header;
    chunk->body = body;
    chunk->size = size;
    // Contents are padded to an even length; the last chunk may lack the pad.
    uint32_t next = body + size;
    walk->pos = (size & 1) && next < walk->end ? next + 1 : next;
    return true;
}

bool IsList(const uint8_t *data, const Chunk &c, const char *type) {
    return IsTag(c.id, "LIST") && c.size >= 4 && IsTag(data + c.body, type);
}

ChunkWalk ListContents(const uint8_t *data, const Chunk &list) {
    return {data, list.body + 4, list.body + list.size};
}

// The bitmap format of the video stream: size, depth, compression, palette.
// Only the form the animation uses is accepted: 8 bits per pixel, RLE8.
bool ReadBitmapFormat(const uint8_t *p, uint32_t size, AviInfo *info) {
    if (size < kBitmapHeaderSize)
        return false;
    uint32_t headerSize = Le32(p);
    int32_t width = int32_t(Le32(p + 4));
    int32_t height = int32_t(Le32(p + 8));
    uint16_t planes = Le16(p + 12);
    uint16_t bitCount = Le16(p + 14);
    uint32_t compression = Le32(p + 16);
    uint32_t colorsUsed = Le32(p + 32);
    if (headerSize < kBitmapHeaderSize || headerSize > size)
        return false;
    // RLE8 pictures run bottom row first: the height is positive.
    if (width < 1 || height < 1 || uint32_t(width) > AVI_MAX_DIMENSION ||
        uint32_t(height) > AVI_MAX_DIMENSION)
        return false;
    if (planes != 1 || bitCount != 8)
        return false;
    if (compression != AVI_COMPRESSION_RLE8)
        return false;
    if (colorsUsed == 0)
        colorsUsed = AVI_PALETTE_SIZE;
    if (colorsUsed > AVI_PALETTE_SIZE || (size - headerSize) / 4 < colorsUsed)
        return false;
    info->width = uint32_t(width);
    info->height = uint32_t(height);
    info->compression = compression;
    info->paletteSize = colorsUsed;
    for (uint32_t i = 0; i < colorsUsed; i++) {
        const uint8_t *q = p + headerSize + 4 * i;   // blue, green, red, reserved
        info->palette[i] = uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0];
    }
    return true;
}

// The header list: the main header's frame rate, and the first video
// stream's number, rate and format. Other streams are skipped.
bool ReadHeaderList(const uint8_t *data, const Chunk &hdrl, AviInfo *info) {
    ChunkWalk walk = ListContents(data, hdrl);
    Chunk c;
    bool damaged, haveMain = false, haveVideo = false;
    uint32_t streams = 0, streamRate = 0, streamScale = 0;
    while (NextChunk(&walk, &c, &damaged)) {
        if (IsTag(c.id, "avih")) {
            if (c.size < kMainHeaderSize)
                return false;
            info->microSecPerFrame = Le32(data + c.body);
            haveMain = true;
        } else if (IsList(data, c, "strl")) {
            uint32_t number = streams++;
            if (haveVideo)
                continue;
            ChunkWalk sw = ListContents(data, c);
            Chunk s;
            bool video = false, haveFormat = false;
            uint32_t scale = 0, rate = 0;
            while (NextChunk(&sw, &s, &damaged)) {
                if (IsTag(s.id, "strh") && s.size >= kStreamHeaderMin) {
                    video = IsTag(data + s.body, "vids");
                    scale = Le32(data + s.body + 20);
                    rate = Le32(data + s.body + 24);
                } else if (IsTag(s.id, "strf") && video) {
                    if (!ReadBitmapFormat(data + s.body, s.size, info))
                        return false;
                    haveFormat = true;
                }
            }
            if (damaged)
                return false;
            if (video && haveFormat && number < 100) {
                haveVideo = true;
                info->frameTag[0] = char('0' + number / 10);
                info->frameTag[1] = char('0' + number % 10);
                streamScale = scale;
                streamRate = rate;
            }
        }
    }
    if (damaged || !haveMain || !haveVideo)
        return false;
    if (info->microSecPerFrame == 0 && streamRate != 0) {
        // Older writers leave the main header's rate empty.
        uint64_t us = uint64_t(streamScale) * 1000000u / streamRate;
        info->microSecPerFrame = us > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(us);
    }
    return info->microSecPerFrame != 0;
}

bool IsFrameChunk(const AviInfo *info, const Chunk &c) {
    return c.id[0] == uint8_t(info->frameTag[0]) && c.id[1] == uint8_t(info->frameTag[1]) &&
           c.id[2] == 'd' && (c.id[3] == 'c' || c.id[3] == 'b');
}

// Walks the frame list up to frame `frame`: *count is the number of frames
// seen (frame + 1 when it was found, the list's frame count when not) and
// *found the frame's chunk. False if the list is damaged.
bool FindFrame(const AviInfo *info, uint32_t frame, Chunk *found, uint32_t *count) {
    ChunkWalk walk = {info->data, info->moviStart, info->moviEnd};
    Chunk c;
    bool damaged;
    uint32_t n = 0;
    while (NextChunk(&walk, &c, &damaged)) {
        if (!IsFrameChunk(info, c))
            continue;
        if (n++ == frame) {
            *found = c;
            *count = n;
            return true;
        }
    }
    *count = n;
    return !damaged;
}

}  // namespace

bool AviOpen(const uint8_t *data, uint32_t size, AviInfo *info) {
    if (!data || !info || size < 12)
        return false;
    std::memset(info, 0, sizeof *info);
    if (!IsTag(data, "RIFF") || !IsTag(data + 8, "AVI "))
        return false;
    uint32_t riffSize = Le32(data + 4);
    // Trailing bytes after the RIFF form are allowed (a resource may be
    // padded), a form longer than the data is not.
    if (riffSize < 4 || riffSize > size - kChunkHeader)
        return false;
    info->data = data;
    info->size = size;

    ChunkWalk walk = {data, 12, kChunkHeader + riffSize};
    Chunk c;
    bool damaged, haveHeaders = false, haveMovi = false;
    while (NextChunk(&walk, &c, &damaged)) {
        if (IsList(data, c, "hdrl") && !haveHeaders) {
            if (!ReadHeaderList(data, c, info))
                return false;
            haveHeaders = true;
        } else if (IsList(data, c, "movi") && !haveMovi) {
            info->moviStart = c.body + 4;
            info->moviEnd = c.body + c.size;
            haveMovi = true;
        }
    }
    if (damaged || !haveHeaders || !haveMovi)
        return false;
    Chunk unused;
    uint32_t frames = 0;
    if (!FindFrame(info, UINT32_MAX, &unused, &frames) || frames == 0)
        return false;
    info->frameCount = frames;
    return true;
}

bool AviDecodeFrame(const AviInfo *info, uint32_t frame, uint8_t *pixels) {
    if (!info || !pixels || !info->data || frame >= info->frameCount)
        return false;
    if (info->moviStart > info->moviEnd || info->moviEnd > info->size)
        return false;
    if (info->width == 0 || info->height == 0 || info->width > AVI_MAX_DIMENSION ||
        info->height > AVI_MAX_DIMENSION)
        return false;
    Chunk c;
    uint32_t count;
    if (!FindFrame(info, frame, &c, &count) || count <= frame)
        return false;
    if (c.size == 0)
        return true;   // an empty chunk repeats the previous picture
    const uint8_t *src = info->data + c.body;
    if (info->compression != AVI_COMPRESSION_RLE8)
        return false;
    return AviDecodeRle8(src, c.size, info->width, info->height, pixels);
}

void AviPlaybackStart(AviPlayback *playback, const AviInfo *info, uint8_t *pixels) {
    playback->info = info;
    playback->pixels = pixels;
    playback->shownFrame = -1;
    playback->broken = 0;
    std::memset(pixels, 0, size_t(info->width) * info->height);
}

bool AviPlaybackSeek(AviPlayback *playback, uint32_t frame) {
    if (playback->broken || frame >= playback->info->frameCount) return false;
    if (int64_t(frame) < playback->shownFrame) {
        // Starting over: the frames draw onto what the earlier ones left.
        std::memset(playback->pixels, 0, size_t(playback->info->width) * playback->info->height);
        playback->shownFrame = -1;
    }
    while (playback->shownFrame < int64_t(frame)) {
        uint32_t next = uint32_t(playback->shownFrame + 1);
        if (!AviDecodeFrame(playback->info, next, playback->pixels)) {
            playback->broken = 1;
            return false;
        }
        playback->shownFrame = next;
    }
    return true;
}
