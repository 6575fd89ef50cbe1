// Every level of the LZX and Quantum encoders through the writer and the
// reader's decoders: text, x86 code, random bytes, long runs, and matches
// at the edge of small windows; the levels' range and how they differ.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "tests/support/codec_fixtures.h"
#include "tests/test_lzx_util.h"
#include "writer/encoder.h"

namespace {

// Runs of one byte of every length around the longest match, and short
// patterns repeated, so that matches reach the longest lengths and the
// block ends.
std::vector<uint8_t> Runs(size_t size) {
    std::vector<uint8_t> out;
    std::mt19937 rng(9);
    while (out.size() < size) {
        size_t n = 1 + rng() % 600;
        if (rng() % 2) {
            out.insert(out.end(), n, uint8_t(rng()));
        } else {
            uint8_t pattern[3] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
            for (size_t i = 0; i < n; i++) out.push_back(pattern[i % (1 + rng() % 3)]);
        }
    }
    out.resize(size);
    return out;
}

// Random stretches repeated exactly `distance` bytes later, for distances
// around the farthest a window allows: the encoder must take the ones in
// reach and no other.
std::vector<uint8_t> WindowEdges(uint32_t windowBits) {
    const uint32_t window = 1u << windowBits;
    std::vector<uint8_t> out;
    uint32_t seed = 1;
    for (uint32_t distance : {window - 4, window - 3, window - 2, window, window + 1}) {
        std::vector<uint8_t> part = FixtureRandom(distance, seed++);
        out.insert(out.end(), part.begin(), part.end());
        out.insert(out.end(), part.begin(), part.begin() + 300);
    }
    return out;
}

CabWriterOptions Options(const std::string &method, int level) {
    CabWriterOptions options;
    std::string error;
    EXPECT_TRUE(ParseMethod(method, options.encoder, error)) << error;
    options.encoder.level = level;
    return options;
}

size_t EncodedSize(const std::vector<uint8_t> &data, const std::string &method, int level) {
    EncoderOptions options = Options(method, level).encoder;
    std::vector<EncodedBlock> blocks;
    std::string error;
    EXPECT_TRUE(EncodeFromMemory(EncoderForMethod(options.method), data.data(), data.size(), options, blocks, error))
        << error;
    size_t size = 0;
    for (const auto &b : blocks) size += b.data.size();
    return size;
}

}  // namespace

TEST(EncoderLevels, EveryLevelRoundTrips) {
    const std::vector<uint8_t> text = LzxTestText(150000, 4), binary = FixtureSelfBinary(200000);
    const struct {
        const char *name;
        const char *method;
        std::vector<uint8_t> data;
    } cases[] = {
        {"text", "lzx", text},
        {"text", "quantum", text},
        {"x86 code", "lzx", binary},
        {"x86 code", "quantum", binary},
        {"random", "lzx:16", FixtureRandom(70000, 3)},
        {"random", "quantum:16", FixtureRandom(70000, 3)},
        {"runs", "lzx", Runs(120000)},
        {"runs", "quantum", Runs(120000)},
        {"window edges", "lzx:15", WindowEdges(15)},
        {"window edges", "quantum:10", WindowEdges(10)},
        {"window edges", "quantum:13", WindowEdges(13)},
        {"empty", "lzx", {}},
        {"a few bytes", "quantum", {'a', 'b', 'a', 'b', 'a'}},
    };
    for (const auto &c : cases) {
        for (int level = 1; level <= 9; level++) {
            const std::string what = std::string(c.name) + " " + c.method + " level " + std::to_string(level);
            ExpectSetExtracts({FixtureFile("f", c.data)}, Options(c.method, level), "l.cab", what);
        }
    }
}

TEST(EncoderLevels, HigherLevelsCompressText) {
    // Each level reaches its own encoder: the fastest and the top level
    // differ, and the top one is smaller.
    const std::vector<uint8_t> text = LzxTestText(300000, 8);
    for (const char *method : {"lzx", "quantum"}) {
        SCOPED_TRACE(method);
        EXPECT_LT(EncodedSize(text, method, 9), EncodedSize(text, method, 1));
    }
}

TEST(EncoderLevels, MethodNamesWindowsAndDefaults) {
    const struct {
        const char *text;
        bool ok;
        uint16_t typeCompress;   // with the default window where none is given
        int level;
        const char *message;
    } cases[] = {
        {"none", true, 0x0000, 6, ""},
        {"mszip", true, 0x0001, 6, ""},
        {"quantum", true, 0x1502, 3, ""},
        {"quantum:10", true, 0x0A02, 3, ""},
        {"lzx", true, 0x1503, 3, ""},
        {"lzx:15", true, 0x0F03, 3, ""},
        {"lzx:14", false, 0, 0, "window size of 'lzx' must be 15 to 21"},
        {"quantum:22", false, 0, 0, "window size of 'quantum' must be 10 to 21"},
        {"lzx:x", false, 0, 0, "window size of 'lzx' must be 15 to 21"},
        {"mszip:15", false, 0, 0, "method 'mszip' takes no window size"},
        {"none:1", false, 0, 0, "method 'none' takes no window size"},
        {"zip", false, 0, 0, "unknown method 'zip' (none, mszip, quantum[:W], lzx[:W])"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EncoderOptions options;
        std::string error;
        EXPECT_EQ(ParseMethod(c.text, options, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(EncoderTypeCompress(options), c.typeCompress);
            EXPECT_EQ(options.level, c.level);
            EXPECT_NE(EncoderForMethod(options.method), nullptr);
        } else {
            EXPECT_EQ(error, c.message);
        }
    }
    EXPECT_EQ(EncoderForMethod(CAB_COMP_UNSET), nullptr);
}

TEST(EncoderLevels, LevelRangeOfEachMethod) {
    const struct {
        const char *method, *level;
        bool ok;
        const char *message;
    } cases[] = {
        {"lzx", "1", true, ""},
        {"lzx:15", "9", true, ""},
        {"quantum", "5", true, ""},
        {"mszip", "0", true, ""},
        {"none", "0", true, ""},
        {"lzx", "0", false, "invalid level '0' (lzx takes 1 to 9)"},
        {"lzx", "10", false, "invalid level '10' (lzx takes 1 to 9)"},
        {"quantum", "0", false, "(quantum takes 1 to 9)"},
        {"mszip", "10", false, "(mszip takes 0 to 9)"},
        {"lzx", "", false, "invalid level ''"},
        {"lzx", "-1", false, "invalid level '-1'"},
        {"lzx", "4x", false, "invalid level '4x'"},
        {"lzx", "99999999999", false, "invalid level"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.level);
        EncoderOptions options;
        std::string error;
        ASSERT_TRUE(ParseMethod(c.method, options, error));
        EXPECT_EQ(ParseLevel(c.level, options, error), c.ok);
        if (c.ok) EXPECT_EQ(options.level, std::stoi(c.level));
        else EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // Levels out of range reach the encoders only through callers that
    // skip the parsing; they fail with a message instead of guessing.
    const uint8_t byte = 'x';
    for (uint16_t method : {CAB_COMP_LZX, CAB_COMP_QUANTUM}) {
        for (int level : {0, 10}) {
            EncoderOptions options;
            options.method = method;
            options.windowBits = 21;
            options.level = level;
            std::vector<EncodedBlock> blocks;
            std::string error;
            EXPECT_FALSE(EncodeFromMemory(EncoderForMethod(method), &byte, 1, options, blocks, error));
            EXPECT_NE(error.find("level must be 1 to 9"), std::string::npos) << error;
        }
    }
}
