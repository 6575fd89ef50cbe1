// The progress animation and the icons: the built-in AVI parses and every
// frame decodes completely; the AVI reader and the RLE8 decoder refuse
// damaged input without ever writing outside the picture; the icon images
// have the layout of icon files and decode with their mask as transparency,
// while damaged images are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "resources/animation.h"
#include "resources/icon.h"
#include "resources/resources.h"
#include "resources/rle8_encode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Unlike the language-aware lookup in the resource-text tests, this returns the first record with
// that type and id in any language.
const ResourceRecord *Find(uint16_t type, uint16_t id) {
    size_t count = 0;
    const ResourceRecord *table = BuiltinResources(&count);
    for (size_t i = 0; i < count; i++)
        if (table[i].type == type && table[i].id == id)
            return &table[i];
    return nullptr;
}

// Copies the AVI record so tests can damage their own copy. It returns an empty vector when the
// record is missing, which the callers' size and open assertions then reject.
Bytes BuiltinAvi() {
    const ResourceRecord *r = Find(RES_TYPE_NAMED, IDR_PROGRESS_AVI);
    if (!r)
        return {};
    const uint8_t *p = static_cast<const uint8_t *>(r->data);
    return Bytes(p, p + r->size);
}

// Little-endian read. p[3] is widened to uint32_t before shifting by 24, so a top byte of 0x80 or
// more is not shifted into an int's sign bit: bytes 00 00 00 80 give 0x80000000.
uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
// Little-endian write, the inverse of Le32.
void Put32(uint8_t *p, uint32_t v) { for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i)); }

// Finds the first place the four bytes occur anywhere in the data, without walking the chunk
// structure; it returns b.size() as "not found", which the "auds" check relies on.
size_t FindTag(const Bytes &b, const char *tag) {
    for (size_t i = 0; i + 4 <= b.size(); i++)
        if (std::memcmp(&b[i], tag, 4) == 0)
            return i;
    return b.size();
}

// The RLE8 data of frame n, found by walking the frame list.
Bytes FrameData(const Bytes &avi, int n) {
    // The + 4 skips the list's "movi" type to reach its first chunk. Without a "movi" tag, p
    // starts past the end and the loop does not run.
    size_t p = FindTag(avi, "movi") + 4;
    // Each chunk needs 8 bytes: a four-byte id and a four-byte size.
    while (p + 8 <= avi.size()) {
        uint32_t size = Le32(&avi[p + 4]);
        // n is decremented only for "00dc" chunks, because && skips n-- when the id differs. For
        // example, n = 5 returns the sixth "00dc" chunk.
        if (std::memcmp(&avi[p], "00dc", 4) == 0 && n-- == 0)
            return Bytes(avi.begin() + long(p + 8), avi.begin() + long(p + 8 + size));
        // Chunks are padded to an even length: a size of 7 advances 8 + 7 + 1 = 16 bytes.
        p += 8 + size + (size & 1);
    }
    return {};
}

// A picture with guard bytes before and after, to catch stray writes.
struct GuardedPicture {
    // Bytes of guard on each side of the picture.
    static constexpr size_t kGuard = 64;
    // Guard pattern; any other value found there means a decoder wrote outside the picture.
    static constexpr uint8_t kGuardByte = 0xA5;
    uint32_t width, height;
    // Holds width * height picture bytes between the two guards.
    Bytes bytes;

    // Fills everything with the picture's fill value, then overwrites both ends with the guard
    // pattern. For example, 272 by 60 allocates 16320 + 128 = 16448 bytes.
    GuardedPicture(uint32_t w, uint32_t h, uint8_t fill)
        : width(w), height(h), bytes(size_t(w) * h + 2 * kGuard, fill) {
        std::memset(bytes.data(), kGuardByte, kGuard);
        std::memset(bytes.data() + bytes.size() - kGuard, kGuardByte, kGuard);
    }
    // Start of the picture proper; this pointer is what the decoders receive.
    uint8_t *pixels() { return bytes.data() + kGuard; }
    // The picture without its guards, used for comparisons.
    Bytes Picture() const { return Bytes(bytes.begin() + kGuard, bytes.end() - kGuard); }
    // Checks byte i at the front and its mirror at the back together; any changed byte means a
    // stray write.
    bool GuardsIntact() const {
        for (size_t i = 0; i < kGuard; i++)
            if (bytes[i] != kGuardByte || bytes[bytes.size() - 1 - i] != kGuardByte)
                return false;
        return true;
    }
};

// Checks the built-in animation's RIFF framing and the properties AviOpen reports for it.
TEST(Animation, BuiltinAnimationParses) {
    Bytes avi = BuiltinAvi();
    ASSERT_GE(avi.size(), 12u);
    EXPECT_EQ(std::string(avi.begin(), avi.begin() + 4), "RIFF");
    // The RIFF size excludes the 8-byte tag and size, so size + 8 equal to the record size means
    // no bytes follow the form.
    EXPECT_EQ(Le32(&avi[4]) + 8u, avi.size());
    EXPECT_EQ(std::string(avi.begin() + 8, avi.begin() + 12), "AVI ");
    EXPECT_EQ(FindTag(avi, "auds"), avi.size());   // no sound
    AviInfo info;
    ASSERT_TRUE(AviOpen(avi.data(), uint32_t(avi.size()), &info));
    // 272 by 60 pixels and 32 frames at 100000 microseconds each, which is 10 frames a second or
    // 3.2 seconds for a full pass.
    EXPECT_EQ(info.width, 272u);
    EXPECT_EQ(info.height, 60u);
    EXPECT_EQ(info.frameCount, 32u);
    EXPECT_EQ(info.microSecPerFrame, 100000u);
    EXPECT_EQ(info.compression, AVI_COMPRESSION_RLE8);
    EXPECT_EQ(info.paletteSize, 256u);
}

// Decodes every frame on its own into two buffers with different fill values and compares them,
// which proves that each frame draws every pixel.
TEST(Animation, EveryFrameDecodesCompletely) {
    Bytes avi = BuiltinAvi();
    AviInfo info;
    ASSERT_TRUE(AviOpen(avi.data(), uint32_t(avi.size()), &info));
    std::vector<Bytes> frames;
    for (uint32_t f = 0; f < info.frameCount; f++) {
        // Whatever the buffer held before, every pixel is drawn: each frame
        // stands on its own, so the loop can restart at frame 0.
        GuardedPicture zeros(info.width, info.height, 0x00), ones(info.width, info.height, 0xFF);
        // One buffer starts at 0x00 and the other at 0xFF; identical results mean no pixel kept
        // its old value.
        ASSERT_TRUE(AviDecodeFrame(&info, f, zeros.pixels())) << "frame " << f;
        ASSERT_TRUE(AviDecodeFrame(&info, f, ones.pixels())) << "frame " << f;
        EXPECT_TRUE(zeros.GuardsIntact() && ones.GuardsIntact());
        EXPECT_EQ(zeros.Picture(), ones.Picture()) << "frame " << f;
        // Pixel 0 of each frame must be 0.
        EXPECT_EQ(zeros.Picture()[0], 0) << "the corner shows the background";
        frames.push_back(zeros.Picture());
    }
    EXPECT_NE(frames[0], frames[8]);    // it moves
    EXPECT_NE(frames[8], frames[16]);
}

// Null arguments and frame indices of frameCount and above must all be refused.
TEST(Animation, RefusesBadArgumentsAndFramesOutOfRange) {
    Bytes avi = BuiltinAvi();
    AviInfo info;
    EXPECT_FALSE(AviOpen(nullptr, 100, &info));
    EXPECT_FALSE(AviOpen(avi.data(), uint32_t(avi.size()), nullptr));
    ASSERT_TRUE(AviOpen(avi.data(), uint32_t(avi.size()), &info));
    GuardedPicture pic(info.width, info.height, 0);
    EXPECT_FALSE(AviDecodeFrame(&info, info.frameCount, pic.pixels()));
    EXPECT_FALSE(AviDecodeFrame(&info, UINT32_MAX, pic.pixels()));
    EXPECT_FALSE(AviDecodeFrame(&info, 0, nullptr));
    EXPECT_FALSE(AviDecodeFrame(nullptr, 0, pic.pixels()));
    // The refused calls must not have touched the picture's surroundings.
    EXPECT_TRUE(pic.GuardsIntact());
}

// Checks that trailing padding is accepted, that every cut whose header still claims the full size
// is refused, and that any cut AviOpen does accept decodes only inside the picture.
TEST(Animation, TruncatedOrPaddedFiles) {
    Bytes avi = BuiltinAvi();
    AviInfo info;
    // A resource may be padded behind the RIFF form.
    Bytes padded = avi;
    // Rounds up to the multiple of 4096 above the size and then adds 4096 more. For example, a
    // size of 10000 gives 14096 / 4096 = 3, then 12288 + 4096 = 16384 bytes, zero after the form.
    padded.resize((avi.size() + 4096) / 4096 * 4096 + 4096, 0);
    ASSERT_TRUE(AviOpen(padded.data(), uint32_t(padded.size()), &info));
    EXPECT_EQ(info.frameCount, 32u);
    size_t movi = FindTag(avi, "movi");
    // Tries every length shorter than the whole file.
    for (size_t len = 0; len < avi.size(); len++) {
        // A form that claims more than there is.
        ASSERT_FALSE(AviOpen(avi.data(), uint32_t(len), &info)) << len;
        // Only lengths of at least 12 that are multiples of 5 also get the rewritten size. Below
        // 12 there is no room for the "AVI " form type.
        if (len < 12 || len % 5 != 0)
            continue;
        // The same cut with the form's size made to match: the chunks inside
        // must be checked one by one.
        Bytes cut(avi.begin(), avi.begin() + long(len));
        // Makes the form's own size equal to the cut, so only the chunk checks inside can reject
        // it.
        Put32(&cut[4], uint32_t(len - 8));
        bool opened = AviOpen(cut.data(), uint32_t(cut.size()), &info);
        // A cut before the "movi" list must be refused. Later cuts may open; if one does, decoding
        // every frame must still stay inside the picture, whatever the decoder returns.
        if (len < movi) {
            EXPECT_FALSE(opened) << len;
        } else if (opened) {
            GuardedPicture pic(info.width, info.height, 0);
            for (uint32_t f = 0; f < info.frameCount; f++)
                AviDecodeFrame(&info, f, pic.pixels());
            EXPECT_TRUE(pic.GuardsIntact()) << len;
        }
    }
}

// Damages each byte up to 32 bytes past the "movi" tag with three values (0, 0xFF, and the byte
// with its top bit flipped). Every copy that still opens must report sane dimensions and decode
// without stray writes.
TEST(Animation, DamagedHeadersNeverLeadOutsideThePicture) {
    Bytes avi = BuiltinAvi();
    size_t end = FindTag(avi, "movi") + 32;
    AviInfo info;
    int opened = 0;
    for (size_t pos = 0; pos < end; pos++) {
        for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(avi[pos] ^ 0x80)}) {
            Bytes bad = avi;
            bad[pos] = value;
            // Refusal is always acceptable; only copies that open are examined further.
            if (!AviOpen(bad.data(), uint32_t(bad.size()), &info))
                continue;
            opened++;
            // These bounds keep the allocation below at most AVI_MAX_DIMENSION squared bytes, and
            // frameCount of at least 1 makes frameCount - 1 a valid index.
            ASSERT_GE(info.width, 1u);
            ASSERT_LE(info.width, AVI_MAX_DIMENSION);
            ASSERT_GE(info.height, 1u);
            ASSERT_LE(info.height, AVI_MAX_DIMENSION);
            ASSERT_GE(info.frameCount, 1u);
            ASSERT_GE(info.microSecPerFrame, 1u);
            GuardedPicture pic(info.width, info.height, 0);
            // Results are ignored: only the guards matter, for both the first and the last frame.
            AviDecodeFrame(&info, 0, pic.pixels());
            AviDecodeFrame(&info, info.frameCount - 1, pic.pixels());
            ASSERT_TRUE(pic.GuardsIntact()) << "byte " << pos << " = " << int(value);
        }
    }
    EXPECT_GT(opened, 0);   // harmless bytes (flags, reserved fields) still open
}

// With the first field of the "avih" chunk's data zeroed, the frame time must come from the "strh"
// chunk; once offset 24 of that chunk's data is zeroed too, the file must be refused.
TEST(Animation, FrameRateFromStreamHeaderWhenMainHeaderHasNone) {
    Bytes avi = BuiltinAvi();
    size_t avih = FindTag(avi, "avih"), strh = FindTag(avi, "strh");
    ASSERT_LT(strh, avi.size());
    // avih + 8 skips the chunk's tag and size to reach its first 32-bit field.
    Put32(&avi[avih + 8], 0);
    AviInfo info;
    ASSERT_TRUE(AviOpen(avi.data(), uint32_t(avi.size()), &info));
    EXPECT_EQ(info.microSecPerFrame, 100000u);   // scale 1, rate 10
    // strh + 8 skips the chunk header; 24 is the offset of the field within its data.
    Put32(&avi[strh + 8 + 24], 0);
    EXPECT_FALSE(AviOpen(avi.data(), uint32_t(avi.size()), &info)) << "no rate at all";
}

// One hand-made RLE8 stream, the picture size to decode it into, whether it must be accepted, and
// the expected picture.
struct RleCase {
    const char *what;
    Bytes data;
    uint32_t width, height;
    bool ok;
    Bytes picture;   // top row first, for accepted cases; 0xEE marks untouched
};

// Seeking a playback backwards, forwards and repeatedly must always leave the same picture as
// decoding frames 0 to n in order on a cleared buffer.
TEST(Animation, PlaybackGoingBackStartsOverFromAClearPicture) {
    Bytes avi = BuiltinAvi();
    AviInfo info;
    ASSERT_TRUE(AviOpen(avi.data(), uint32_t(avi.size()), &info));
    size_t pixels = size_t(info.width) * info.height;
    // The pictures of frames 0 to 3, each decoded in order from scratch.
    std::vector<Bytes> expected;
    // expected[n] applies frames 0 through n in order to a zeroed buffer, so it stays right even
    // if a frame leaves some pixels as they were.
    for (uint32_t frame = 0; frame < 4; frame++) {
        Bytes picture(pixels, 0);
        for (uint32_t f = 0; f <= frame; f++) ASSERT_TRUE(AviDecodeFrame(&info, f, picture.data()));
        expected.push_back(picture);
    }
    // Starts at 0x77 rather than 0, so a seek that does not clear the picture first shows up in
    // the comparison.
    Bytes pixelsOfPlayback(pixels, 0x77);
    AviPlayback playback;
    AviPlaybackStart(&playback, &info, pixelsOfPlayback.data());
    // Includes going back (3 to 1 and 2 to 0) and repeating frame 3.
    for (uint32_t frame : {3u, 1u, 2u, 0u, 3u}) {
        ASSERT_TRUE(AviPlaybackSeek(&playback, frame)) << frame;
        EXPECT_EQ(pixelsOfPlayback, expected[frame]) << frame;
    }
    // Seeking to frameCount, one past the last frame, must fail.
    EXPECT_FALSE(AviPlaybackSeek(&playback, info.frameCount));
}

// Traces the first case at 4 by 2: {1,1} draws one 1 on the bottom row; {0,3,7,8,9,0} draws 7, 8,
// 9 plus a pad byte to reach an even length; {0,0} ends the line; {4,5} fills the top row with 5;
// {0,1} ends the bitmap. Listed top row first, that gives 5,5,5,5,1,7,8,9.
TEST(Rle8Decoder, CraftedCases) {
    const RleCase cases[] = {
        {"runs, absolute and end of line", {1, 1, 0, 3, 7, 8, 9, 0, 0, 0, 4, 5, 0, 1}, 4, 2, true,
         {5, 5, 5, 5, 1, 7, 8, 9}},
        {"skip keeps pixels", {0, 2, 1, 0, 1, 4, 0, 1}, 3, 1, true, {0xEE, 4, 0xEE}},
        {"skip up a line", {0, 2, 2, 1, 1, 3, 0, 1}, 3, 2, true, {0xEE, 0xEE, 3, 0xEE, 0xEE, 0xEE}},
        {"end of line after the top line", {2, 6, 0, 0, 0, 1}, 2, 1, true, {6, 6}},
        {"run of exactly the width", {255, 9, 0, 1}, 255, 1, true, Bytes(255, 9)},
        {"empty", {}, 2, 2, false, {}},
        {"one byte", {0}, 2, 2, false, {}},
        {"no end of bitmap", {2, 7}, 2, 1, false, {}},
        {"run past the line", {3, 7, 0, 1}, 2, 1, false, {}},
        {"two runs past the line", {2, 7, 1, 7, 0, 1}, 2, 1, false, {}},
        {"absolute past the line", {0, 3, 1, 2, 3, 0, 0, 1}, 2, 1, false, {}},
        {"absolute data cut short", {0, 4, 1, 2, 3}, 8, 1, false, {}},
        {"absolute pad missing", {0, 3, 1, 2, 3, 0, 1}, 8, 1, false, {}},
        {"second end of line past the top", {0, 0, 0, 0, 0, 1}, 2, 1, false, {}},
        {"drawing past the top", {0, 0, 1, 5, 0, 1}, 2, 1, false, {}},
        {"absolute past the top", {0, 0, 0, 3, 1, 2, 3, 0, 0, 1}, 4, 1, false, {}},
        {"skip past the line", {0, 2, 3, 0, 0, 1}, 2, 1, false, {}},
        {"skip past the top", {0, 2, 0, 2, 0, 1}, 2, 1, false, {}},
        {"run after a skip to the line end", {0, 2, 2, 0, 1, 4, 0, 1}, 2, 1, false, {}},
        {"skip cut short", {0, 2, 1}, 2, 1, false, {}},
        {"zero width", {0, 1}, 0, 1, false, {}},
        {"zero height", {0, 1}, 1, 0, false, {}},
    };
    // Pictures start filled with 0xEE, so a pixel the stream never draws keeps that value.
    for (const RleCase &c : cases) {
        SCOPED_TRACE(c.what);
        GuardedPicture pic(c.width, c.height, 0xEE);
        bool ok = AviDecodeRle8(c.data.data(), uint32_t(c.data.size()), c.width, c.height,
                                pic.pixels());
        EXPECT_EQ(ok, c.ok);
        // Guards are checked for refused streams too, since they may have written before failing.
        EXPECT_TRUE(pic.GuardsIntact());
        // Only accepted streams are compared, because a refused stream may leave the picture
        // partly drawn.
        if (c.ok) {
            EXPECT_EQ(pic.Picture(), c.picture);
        }
    }
    GuardedPicture pic(2, 1, 0);
    // A null data pointer with a nonzero length, and a null picture, must both be refused.
    EXPECT_FALSE(AviDecodeRle8(nullptr, 4, 2, 1, pic.pixels()));
    uint8_t eob[2] = {0, 1};
    EXPECT_FALSE(AviDecodeRle8(eob, 2, 2, 1, nullptr));
}

// Every prefix of a real frame must be refused, from the empty one upward. The "no end of bitmap"
// case shows the decoder requires the closing marker.
TEST(Rle8Decoder, EveryCutOfAFrameIsRefused) {
    Bytes avi = BuiltinAvi();
    Bytes frame = FrameData(avi, 5);
    ASSERT_GT(frame.size(), 100u);
    for (size_t len = 0; len < frame.size(); len++) {
        GuardedPicture pic(272, 60, 0);
        ASSERT_FALSE(AviDecodeRle8(frame.data(), uint32_t(len), 272, 60, pic.pixels())) << len;
        ASSERT_TRUE(pic.GuardsIntact()) << len;
    }
    GuardedPicture pic(272, 60, 0);
    // The whole frame is accepted, so the refusals above are caused by the cut alone.
    EXPECT_TRUE(AviDecodeRle8(frame.data(), uint32_t(frame.size()), 272, 60, pic.pixels()));
}

// Overwrites each byte of frame 12 with escape values and extremes, decoding into the full height
// and a 7-row picture, then decodes 20000 random short streams. Only the guards are checked;
// results are ignored.
TEST(Rle8Decoder, DamagedOrRandomDataNeverWritesOutside) {
    Bytes frame = FrameData(BuiltinAvi(), 12);
    ASSERT_FALSE(frame.empty());
    for (size_t pos = 0; pos < frame.size(); pos++) {
        // As the crafted cases show, 0, 1 and 2 after a zero byte mean end of line, end of bitmap
        // and skip, and 3 starts the shortest absolute run; 0xFF is the longest run count.
        for (uint8_t value : {0, 1, 2, 3, 0xFF}) {
            Bytes bad = frame;
            bad[pos] = value;
            // A smaller picture too, so that the data overruns it.
            for (uint32_t height : {60u, 7u}) {
                GuardedPicture pic(272, height, 0);
                // Accept or refuse are both acceptable here; only writes outside the picture
                // matter.
                AviDecodeRle8(bad.data(), uint32_t(bad.size()), 272, height, pic.pixels());
                ASSERT_TRUE(pic.GuardsIntact()) << pos << " " << int(value);
            }
        }
    }
    // A fixed seed makes every run decode the same streams, so a failing index can be reproduced.
    std::mt19937 rng(6);
    for (int i = 0; i < 20000; i++) {
        // Streams of 0 to 47 bytes.
        Bytes data(rng() % 48);
        for (uint8_t &b : data)
            b = uint8_t(rng() % 4 == 0 ? rng() % 4 : rng() % 12);   // many escapes
        // Widths of 1 to 8 and heights of 1 to 4, so even small counts often overrun a line or the
        // top.
        uint32_t w = 1 + rng() % 8, h = 1 + rng() % 4;
        GuardedPicture pic(w, h, 0);
        AviDecodeRle8(data.data(), uint32_t(data.size()), w, h, pic.pixels());
        ASSERT_TRUE(pic.GuardsIntact()) << i;
    }
}

// Encodes pictures of four kinds at widths around the 255 limit of a one-byte count and beyond it,
// and requires the decoder to give back exactly the same pixels.
TEST(Rle8Encoder, RoundTripsThroughTheDecoder) {
    std::mt19937 rng(1);
    // 254 to 257 are widths just below and above the largest one-byte count; 600 needs several
    // runs per line.
    const uint32_t sizes[][2] = {{1, 1}, {2, 1}, {3, 2}, {254, 2}, {255, 3}, {256, 2},
                                 {257, 2}, {600, 3}, {272, 60}};
    for (const auto &size : sizes) {
        for (int kind = 0; kind < 4; kind++) {
            uint32_t w = size[0], h = size[1];
            Bytes picture(size_t(w) * h);
            uint8_t value = 0;
            // kind 0 stays all 0; kind 1 draws a new value (0 to 4) for every pixel; kind 2 does
            // so for about one pixel in three; kind 3 for about one in 300.
            for (uint8_t &p : picture) {
                // Solid, noise, short runs, long runs.
                if (kind == 1 || (kind == 2 && rng() % 3 == 0) || (kind == 3 && rng() % 300 == 0))
                    value = uint8_t(rng() % 5);
                p = value;
            }
            SCOPED_TRACE(testing::Message() << w << "x" << h << " kind " << kind);
            Bytes encoded = Rle8Encode(picture.data(), w, h);
            // Filled with 0xEE, so a pixel the encoder skips shows up in the comparison.
            GuardedPicture pic(w, h, 0xEE);
            ASSERT_TRUE(AviDecodeRle8(encoded.data(), uint32_t(encoded.size()), w, h,
                                      pic.pixels()));
            EXPECT_EQ(pic.Picture(), picture);
            EXPECT_TRUE(pic.GuardsIntact());
        }
    }
}

// Checks the group record's header and its two entries against the icon records they point to,
// then each image's header, size, mask layout and mask bits.
TEST(Icons, GroupAndImagesHaveIconFileLayout) {
    const ResourceRecord *group = Find(RES_TYPE_GROUP_ICON, 1);
    ASSERT_NE(group, nullptr);
    // 34 = a 6-byte header + 2 entries of 14 bytes each.
    ASSERT_EQ(group->size, 34u);   // header and two entries
    const uint8_t *g = static_cast<const uint8_t *>(group->data);
    EXPECT_EQ(Le16(g), 0);
    EXPECT_EQ(Le16(g + 2), 1);
    // The third header field must be 2, matching the two entries checked below.
    EXPECT_EQ(Le16(g + 4), 2);
    // The sizes follow from the layout checked below. For 32: 40 + 64 + 512 + 4 * 32 = 744. For
    // 16: 40 + 64 + 128 + 4 * 16 = 296.
    const struct { uint16_t id; uint32_t side, bytes; } icons[] = {{1, 32, 744}, {2, 16, 296}};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(testing::Message() << "icon " << icons[i].id);
        // Entries follow the 6-byte header at a stride of 14 bytes.
        const uint8_t *entry = g + 6 + 14 * i;
        EXPECT_EQ(entry[0], icons[i].side);
        EXPECT_EQ(entry[1], icons[i].side);
        EXPECT_EQ(entry[2], 16);                // colours
        EXPECT_EQ(Le16(entry + 4), 1);          // planes
        EXPECT_EQ(Le16(entry + 6), 4);          // bits per pixel
        EXPECT_EQ(Le32(entry + 8), icons[i].bytes);
        // The entry's last field is the id of the RES_TYPE_ICON record it describes.
        EXPECT_EQ(Le16(entry + 12), icons[i].id);

        const ResourceRecord *icon = Find(RES_TYPE_ICON, icons[i].id);
        ASSERT_NE(icon, nullptr);
        ASSERT_EQ(icon->size, icons[i].bytes);
        const uint8_t *b = static_cast<const uint8_t *>(icon->data);
        const uint32_t side = icons[i].side;
        // The image starts with a 40-byte header that gives its width and double height.
        EXPECT_EQ(Le32(b), 40u);
        EXPECT_EQ(Le32(b + 4), side);
        EXPECT_EQ(Le32(b + 8), 2 * side);       // picture and mask
        EXPECT_EQ(Le16(b + 12), 1);
        EXPECT_EQ(Le16(b + 14), 4);
        EXPECT_EQ(Le32(b + 16), 0u);            // uncompressed
        // Header, palette, 4-bit picture, 1-bit mask (rows of 32 bits).
        const uint32_t maskRow = (side + 31) / 32 * 4;
        EXPECT_EQ(40 + 64 + side * side / 2 + maskRow * side, icons[i].bytes);
        // Transparent corners, an opaque middle.
        const uint8_t *mask = b + 40 + 64 + side * side / 2;
        // Rows are stored bottom first and the high bit is the leftmost pixel, so mask row 0's
        // high bit is the bottom-left corner; a set bit is transparent.
        EXPECT_TRUE(mask[0] & 0x80) << "bottom-left corner";
        EXPECT_TRUE(mask[(side - 1) * maskRow] & 0x80) << "top-left corner";
        // Bit for pixel (side/2, side/2). For 32: row 16, byte 2, bit 0x80. For 16: row 8, byte 1,
        // bit 0x80. That pixel must be opaque.
        EXPECT_FALSE(mask[(side / 2) * maskRow + side / 16] & (0x80 >> (side / 2 % 8)));
    }
}

// Decodes both icons into RGBA and checks two transparent corners and the opaque middle pixel
// against the image's own palette.
TEST(Icons, ImagesDecodeWithTheirMaskAsTransparency) {
    for (uint16_t id : {1, 2}) {
        const ResourceRecord *icon = Find(RES_TYPE_ICON, id);
        ASSERT_NE(icon, nullptr);
        const uint8_t *b = static_cast<const uint8_t *>(icon->data);
        // The buffer holds a 32 by 32 picture, enough for both icons; 0x11 makes unwritten bytes
        // visible.
        std::vector<uint8_t> rgba(32 * 32 * 4, 0x11);
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(IconDecode(b, icon->size, rgba.data(), rgba.size(), &width, &height));
        uint32_t side = id == 1 ? 32 : 16;
        EXPECT_EQ(width, side);
        EXPECT_EQ(height, side);
        // The RGBA output starts with the top row, so byte 3 is the top-left pixel's alpha, which
        // the mask makes transparent.
        EXPECT_EQ(rgba[3], 0) << "top-left corner";
        EXPECT_EQ(rgba[((side - 1) * side) * 4 + 3], 0) << "bottom-left corner";
        // The middle pixel: opaque, its palette colour (rows bottom first,
        // the left pixel of a byte in its high half).
        uint32_t middle = side / 2, row = side - 1 - middle;
        // Each stored row takes side / 2 bytes. For 32, the byte is at 40 + 64 + 15 * 16 + 8 =
        // 352, and since middle is even, the pixel is its high half.
        uint8_t index = b[40 + 64 + row * side / 2 + middle / 2] >> (middle % 2 ? 0 : 4) & 15;
        const uint8_t *pixel = &rgba[(middle * side + middle) * 4];
        EXPECT_EQ(pixel[3], 255);
        // Palette entries are stored blue, green, red, so red comes from offset 2 and blue from
        // offset 0.
        EXPECT_EQ(pixel[0], b[40 + index * 4 + 2]);
        EXPECT_EQ(pixel[1], b[40 + index * 4 + 1]);
        EXPECT_EQ(pixel[2], b[40 + index * 4]);
    }
}

// Each case changes one 32-bit field or cuts the image, and decoding must then fail. A valid image
// must also fail when the caller's buffer is too small.
TEST(Icons, DamagedImagesAreRefused) {
    const ResourceRecord *icon = Find(RES_TYPE_ICON, 1);
    ASSERT_NE(icon, nullptr);
    const uint8_t *b = static_cast<const uint8_t *>(icon->data);
    const Bytes good(b, b + icon->size);
    struct Case {
        const char *name;
        size_t offset;   // a 32-bit field to change, or the size to cut to
        // Value written at offset when cut is false.
        uint32_t value;
        // When true, the image is truncated to offset bytes instead.
        bool cut;
    } cases[] = {
        {"cut before the mask ends", good.size() - 1, 0, true},
        {"cut inside the header", 20, 0, true},
        {"header larger than the image", 0, 100000, false},
        {"width 0", 4, 0, false},
        {"negative width", 4, 0xFFFFFFE0, false},
        {"odd height", 8, 63, false},
        {"too wide", 4, ICON_MAX_DIMENSION + 1, false},
        {"three bits a pixel", 12, 0x00030001, false},
        {"compressed", 16, 1, false},
        {"more colours than the bits hold", 32, 17, false},
    };
    for (const Case &c : cases) {
        Bytes damaged = good;
        // Either truncates, or writes the value little-endian over the 32-bit field at offset.
        if (c.cut) damaged.resize(c.offset);
        else Put32(&damaged[c.offset], c.value);
        // The largest buffer any valid image could need, so each refusal comes from the damage and
        // not from the buffer.
        std::vector<uint8_t> rgba(ICON_MAX_DIMENSION * ICON_MAX_DIMENSION * 4);
        uint32_t width = 0, height = 0;
        EXPECT_FALSE(IconDecode(damaged.data(), uint32_t(damaged.size()), rgba.data(), rgba.size(), &width, &height))
            << c.name;
    }
    // A picture larger than the caller's buffer.
    std::vector<uint8_t> small(16 * 16 * 4);
    uint32_t width = 0, height = 0;
    // The 32 by 32 image needs 4096 bytes; 16 * 16 * 4 = 1024 is too small, so the call must be
    // refused.
    EXPECT_FALSE(IconDecode(good.data(), uint32_t(good.size()), small.data(), small.size(), &width, &height));
}

}  // namespace
