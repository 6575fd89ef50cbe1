// Helpers shared by the LZX tests: a decoder driven through the codec
// operations, frame by frame, and generators of test data.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/lzx/lzx.h"
#include "codecs/lzx/lzx_internal.h"
#include "tests/support/codec_fixtures.h"
#include "writer/encoder.h"

inline void *LzxTestAlloc(uint32_t size) { return std::malloc(size); }
inline void LzxTestFree(void *p) { std::free(p); }

// A decoder instance that releases itself.
struct LzxTestDecoder {
    CodecHandle handle = nullptr;
    explicit LzxTestDecoder(int windowBits, uint32_t maxBlock = CODEC_MAX_BLOCK_SIZE) {
        uint32_t max = maxBlock, bound = 0;
        CodecStatus s = LzxCreate(&max, windowBits, LzxTestAlloc, LzxTestFree, &bound, &handle);
        EXPECT_EQ(s, CODEC_OK);
    }
    ~LzxTestDecoder() {
        if (handle) LzxDestroy(handle);
    }
    LzxDecoder *state() const { return static_cast<LzxHandle *>(handle)->decoder; }
    // Decodes one frame from a copy of `input` followed by zeroed slack.
    CodecStatus Frame(const std::vector<uint8_t> &input, uint32_t size, std::vector<uint8_t> &out) {
        std::vector<uint8_t> source(input);
        source.resize(input.size() + CODEC_INPUT_SLACK, 0);
        out.assign(size, 0);
        uint32_t produced = size;
        CodecStatus s = LzxDecompress(handle, source.data(), static_cast<uint32_t>(input.size()),
                                      out.data(), &produced);
        out.resize(s == CODEC_OK ? produced : 0);
        return s;
    }
};

// Decodes a whole stream of encoded frames; false at the first failure.
inline bool LzxDecodeStream(const std::vector<EncodedBlock> &blocks, int windowBits,
                            std::vector<uint8_t> &out) {
    LzxTestDecoder dec(windowBits);
    out.clear();
    for (const auto &b : blocks) {
        if (b.data.size() > CODEC_MAX_BLOCK_SIZE + CODEC_LZX_MARGIN) return false;
        std::vector<uint8_t> frame;
        if (dec.Frame(b.data, b.uncompressedSize, frame) != CODEC_OK) return false;
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return true;
}

// Text-like data: words from a small vocabulary with some numbers.
inline std::vector<uint8_t> LzxTestText(size_t size, uint32_t seed) {
    static const char *words[] = {"the ", "window ", "frame ", "block ", "match ", "offset ",
                                  "tree ", "length ", "cabinet ", "folder ", "of ", "and ",
                                  "a ", "is ", "to ", "in ", "\n", ", ", ". ", "decoder "};
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    while (out.size() < size) {
        const char *w = words[rng() % 20];
        out.insert(out.end(), w, w + std::strlen(w));
        if (rng() % 17 == 0) {
            std::string n = std::to_string(rng() % 100000) + " ";
            out.insert(out.end(), n.begin(), n.end());
        }
    }
    out.resize(size);
    return out;
}
