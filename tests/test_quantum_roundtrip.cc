// Quantum round trips: the writer's encoder against the decoder, driven
// through the codec operations block by block as the reader drives them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/quantum/quantum.h"
#include "tests/support/codec_fixtures.h"
#include "writer/encoder.h"
#include "writer/quantum_encoder.h"

namespace {

// Allocator callbacks for QuantumCreate, so the decoder's memory comes from the C heap; each
// request is limited to what a uint32_t can express.
void *Alloc(uint32_t n) { return std::malloc(n); }
void Free(void *p) { std::free(p); }

// Encodes the whole input as one folder and returns the concatenated block payloads; blocksOut
// receives the blocks themselves. retryAbove goes to the encoder as the coded size above which a
// block is coded again. Its default is the largest block size the check below accepts, so by
// default only a block that would fail that check is recoded.
std::vector<uint8_t> Encode(const std::vector<uint8_t> &data, int windowBits,
                            std::vector<EncodedBlock> *blocksOut = nullptr,
                            uint32_t retryAbove = CODEC_MAX_BLOCK_SIZE + CODEC_QUANTUM_MARGIN) {
    EncoderOptions options;
    options.method = CAB_COMP_QUANTUM;
    options.windowBits = windowBits;
    std::vector<EncodedBlock> blocks;
    std::string error;
    // EXPECT rather than ASSERT, so a failed encode is reported and the caller still gets whatever
    // blocks were produced, possibly none.
    EXPECT_TRUE(EncodeQuantumFolderWithRetry(data.data(), data.size(), options, retryAbove, blocks, error))
        << error;
    std::vector<uint8_t> all;
    for (size_t i = 0; i < blocks.size(); i++) {
        EXPECT_LE(blocks[i].data.size(), CODEC_MAX_BLOCK_SIZE + CODEC_QUANTUM_MARGIN);
        // Every block but the last holds a full block of input. With a block size of 32768 and
        // 40000 bytes, block 0 must hold 32768 and block 1 must hold 40000 - 32768 = 7232.
        EXPECT_EQ(blocks[i].uncompressedSize,
                  std::min<size_t>(CODEC_MAX_BLOCK_SIZE, data.size() - i * CODEC_MAX_BLOCK_SIZE));
        all.insert(all.end(), blocks[i].data.begin(), blocks[i].data.end());
    }
    // Moved out only after the loop, because the loop above still reads blocks.
    if (blocksOut) *blocksOut = std::move(blocks);
    return all;
}

// Decodes the blocks as the reader does: each block copied into a buffer with
// the input slack behind it, the slack filled with garbage so that a decoder
// depending on it would be caught.
bool Decode(CodecHandle h, const std::vector<EncodedBlock> &blocks, std::vector<uint8_t> &out) {
    // One handle decodes the blocks in order, so the decoder's window and models carry over from
    // block to block as they do within a folder.
    for (const auto &b : blocks) {
        std::vector<uint8_t> in(b.data);
        // resize keeps the copied payload and fills only the added slack with 0xA5.
        in.resize(b.data.size() + CODEC_INPUT_SLACK, 0xA5);
        std::vector<uint8_t> buf(b.uncompressedSize);
        // In: the room in buf. Out: the bytes the decoder produced, which the EXPECT below
        // compares with the block's declared size.
        uint32_t size = b.uncompressedSize;
        // The length passed excludes the slack, so the decoder is told only the real payload size.
        if (QuantumDecompress(h, in.data(), uint32_t(b.data.size()), buf.data(), &size) != CODEC_OK)
            return false;
        EXPECT_EQ(size, b.uncompressedSize);
        out.insert(out.end(), buf.begin(), buf.end());
    }
    return true;
}

// The block and bound outputs are not used after the call. If creation fails, h stays null and the
// EXPECT records the failure.
CodecHandle Create(int windowBits) {
    uint32_t block = 0, bound = 0;
    CodecHandle h = nullptr;
    EXPECT_EQ(QuantumCreate(&block, windowBits, Alloc, Free, &bound, &h),
              CODEC_OK);
    return h;
}

// Encodes and then decodes with a fresh handle of the same window size. what and the window size
// label any failure, so a failing case in a loop can be identified.
void RoundTrip(const std::vector<uint8_t> &data, int windowBits, const char *what) {
    std::vector<EncodedBlock> blocks;
    Encode(data, windowBits, &blocks);
    CodecHandle h = Create(windowBits);
    std::vector<uint8_t> out;
    EXPECT_TRUE(Decode(h, blocks, out)) << what << " w=" << windowBits;
    EXPECT_TRUE(out == data) << what << " w=" << windowBits;
    EXPECT_EQ(QuantumDestroy(h), CODEC_OK);
}

// Deterministic word text: the same seed gives the same bytes. Roughly one separator in 11 is
// ".\n". The string is built past n and cut to exactly n bytes.
std::vector<uint8_t> Text(size_t n, uint32_t seed) {
    static const char *words[] = {"the", "window", "of", "cabinet", "folder", "quantum", "and", "match",
                                  "literal", "model", "a", "to", "is", "block", "data", "file",
                                  "compressed", "with", "arithmetic", "coder", "position", "length"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        s += words[rng() % (sizeof words / sizeof *words)];
        s += (rng() % 11 == 0) ? ".\n" : " ";
    }
    return std::vector<uint8_t>(s.begin(), s.begin() + n);
}

// Runs of 1 to 600 copies of one pseudo-random byte. The last run is clipped so the result is
// exactly n bytes.
std::vector<uint8_t> Runs(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) v.insert(v.end(), std::min<size_t>(n - v.size(), 1 + rng() % 600), uint8_t(rng()));
    return v;
}

// Cycles 20000 bytes of text, 30000 of the fixture binary, 5000 random and 8000 of runs: 63000 per
// round. Each round is seeded with the current length, so no two rounds repeat. For n = 150000,
// rounds start at 0, 63000 and 126000, reaching 189000 before the cut to 150000.
std::vector<uint8_t> Mixed(size_t n) {
    std::vector<uint8_t> v;
    auto add = [&](const std::vector<uint8_t> &p) { v.insert(v.end(), p.begin(), p.end()); };
    while (v.size() < n) {
        add(Text(20000, uint32_t(v.size())));
        add(FixtureSelfBinary(30000));
        add(FixtureRandom(5000, uint32_t(v.size())));
        add(Runs(8000, uint32_t(v.size())));
    }
    v.resize(n);
    return v;
}

TEST(QuantumRoundTrip, EveryWindowSize) {
    const std::vector<uint8_t> data = Mixed(150000);
    // Runs every window size from 10 to 21 bits, twelve in all, over the same input.
    for (int w = 10; w <= 21; w++) RoundTrip(data, w, "mixed");
}

TEST(QuantumRoundTrip, VariedData) {
    struct Case {
        const char *what;
        std::vector<uint8_t> data;
    } cases[] = {
        {"text", Text(300000, 1)},
        {"binary", FixtureSelfBinary(400000)},
        {"random", FixtureRandom(100000, 2)},
        {"runs", Runs(200000, 3)},
        {"zeros", std::vector<uint8_t>(100000, 0)},
        {"one byte", std::vector<uint8_t>(1, 'x')},
        {"three bytes", std::vector<uint8_t>{1, 2, 3}},
        {"exact block", Text(32768, 4)},
        {"block plus one", Text(32769, 5)},
    };
    // Each case runs at the smallest, a middle and the largest window size. The 32768 and 32769
    // cases sit on either side of a block edge.
    for (const auto &c : cases)
        for (int w : {10, 15, 21}) RoundTrip(c.data, w, c.what);
}

// Repeats at exactly the window size: the farthest offset the window allows.
TEST(QuantumRoundTrip, OffsetOfWholeWindow) {
    for (int w : {10, 12}) {
        // The unit is 2^w random bytes and is repeated six times. The first copy cannot be
        // compressed, and each later byte matches exactly 2^w bytes back.
        std::vector<uint8_t> unit = FixtureRandom(size_t(1) << w, 7);
        std::vector<uint8_t> data;
        for (int i = 0; i < 6; i++) data.insert(data.end(), unit.begin(), unit.end());
        RoundTrip(data, w, "period of the window");
        std::vector<uint8_t> blocks = Encode(data, w);
        // For w = 10 the input is 6144 bytes, so the output must stay under 2048. The random first
        // copy already costs about 1024 of that, so the five repeats must be coded as far matches.
        EXPECT_LT(blocks.size(), data.size() / 3);
    }
}

// Every match the finder reports is real, longer than the one before it,
// within the window and the block, and short matches reach their models.
TEST(QuantumMatchFinder, ReportsOnlyCodableMatches) {
    std::vector<uint8_t> data = Mixed(120000);
    // Far repeats of short strings, to tempt 3- and 4-byte matches far back.
    for (size_t i = 5000; i + 4 < data.size(); i += 6007) std::memcpy(&data[i], "abcd", 4);
    for (int w : {10, 13, 17}) {
        QuantumMatchFinder mf;
        QuantumMatchFinderInit(mf, {data.data(), 0}, data.size(), uint32_t(w), 32);
        QuantumMatch matches[QUANTUM_MAX_MATCHES];
        size_t found = 0;
        for (size_t pos = 0; pos < data.size(); pos++) {
            // The end of the block that holds pos. For pos 40000 this gives (1 + 1) * 32768 =
            // 65536.
            const size_t blockEnd = (pos / 32768 + 1) * 32768;
            // Matches may not cross a block end or the data end, and may not exceed 259 bytes. At
            // pos 65530 the limit is 65536 - 65530 = 6.
            const uint32_t maxLength = uint32_t(std::min<size_t>({259, blockEnd - pos, data.size() - pos}));
            // Every fifth position goes through the skip path instead, so the checks also cover
            // the finder's state after skipped positions.
            if (pos % 5 == 4) {
                QuantumSkipPosition(mf, pos);
                continue;
            }
            const uint32_t n = QuantumFindMatches(mf, pos, maxLength, matches);
            // Starting at 2 requires a first match of at least 3 bytes, and each later match must
            // be longer than the one before.
            uint32_t previous = 2;
            for (uint32_t k = 0; k < n; k++) {
                const QuantumMatch m = matches[k];
                ASSERT_GT(m.length, previous);
                ASSERT_LE(m.length, maxLength);
                ASSERT_GE(m.offset, 1u);
                // An offset can reach back neither past the start of the data nor beyond the
                // window of 2^w bytes.
                ASSERT_LE(m.offset, std::min<size_t>(pos, size_t(1) << w));
                // The finder must not report a 3-byte match further back than 4096, or a 4-byte
                // match further back than 262144.
                if (m.length == 3) {
                    ASSERT_LE(m.offset, 4096u);
                }
                if (m.length == 4) {
                    ASSERT_LE(m.offset, 262144u);
                }
                // Compares the bytes themselves, so a reported match must really repeat.
                // Overlapping matches, with offset below length, are allowed.
                ASSERT_EQ(std::memcmp(&data[pos], &data[pos - m.offset], m.length), 0) << pos;
                previous = m.length;
            }
            found += n;
        }
        // Across all positions, at least one match must be found for every four bytes of input.
        EXPECT_GT(found, data.size() / 4) << w;
    }
}

// The literal-only retry must code a block that decodes as well, and leave
// the models where the decoder will have them.
TEST(QuantumRoundTrip, LiteralRetryKeepsModelsInStep) {
    const std::vector<uint8_t> data = Mixed(200000);
    // A threshold of 0 sends any non-empty coded block through the retry. 8000 retries only the
    // larger blocks, so retried blocks also sit among ordinary ones in the same folder.
    for (uint32_t retryAbove : {0u, 8000u}) {
        std::vector<EncodedBlock> blocks;
        Encode(data, 16, &blocks, retryAbove);
        CodecHandle h = Create(16);
        std::vector<uint8_t> out;
        EXPECT_TRUE(Decode(h, blocks, out));
        EXPECT_TRUE(out == data);
        // Unlike RoundTrip, the result of destroy is not checked here.
        QuantumDestroy(h);
    }
}

// After a reset, a second folder decodes with fresh models.
TEST(QuantumRoundTrip, ResetBetweenFolders) {
    const std::vector<uint8_t> a = Text(70000, 11), b = FixtureSelfBinary(90000);
    std::vector<EncodedBlock> ba, bb;
    Encode(a, 15, &ba);
    Encode(b, 15, &bb);
    CodecHandle h = Create(15);
    std::vector<uint8_t> out;
    ASSERT_TRUE(Decode(h, ba, out));
    EXPECT_TRUE(out == a);
    // After the reset the handle decodes the second folder from fresh models. Decoding the first
    // folder again afterwards shows that none of the second folder's state is left behind.
    ASSERT_EQ(QuantumReset(h), CODEC_OK);
    out.clear();
    ASSERT_TRUE(Decode(h, bb, out));
    EXPECT_TRUE(out == b);
    ASSERT_EQ(QuantumReset(h), CODEC_OK);
    out.clear();
    ASSERT_TRUE(Decode(h, ba, out));
    EXPECT_TRUE(out == a);
    QuantumDestroy(h);
}

// Every truncation of a block fails rather than producing output silently:
// the coder's flush leaves no bit the decoder takes outside the block.
TEST(QuantumRoundTrip, TruncatedBlocksFail) {
    std::vector<EncodedBlock> blocks;
    const std::vector<uint8_t> data = Text(5000, 9);
    // 5000 bytes at w = 12 fit in one block, as the assertion below requires.
    Encode(data, 12, &blocks);
    ASSERT_EQ(blocks.size(), 1u);
    for (size_t cut = 1; cut <= 3; cut++) {
        CodecHandle h = Create(12);
        // 1 to 3 bytes are cut from the end. Unlike Decode, no slack is appended, so the decoder
        // sees exactly the shortened block.
        std::vector<uint8_t> in(blocks[0].data.begin(), blocks[0].data.end() - cut);
        std::vector<uint8_t> out(data.size());
        // The output room is the full size, so the failure can only come from the missing input.
        uint32_t size = uint32_t(data.size());
        EXPECT_EQ(QuantumDecompress(h, in.data(), uint32_t(in.size()), out.data(), &size), CODEC_ERR_DATA)
            << cut;
        QuantumDestroy(h);
    }
}

}  // namespace
