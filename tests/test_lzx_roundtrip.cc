// LZX encoder output decoded by the LZX decoder: every window size, block
// kinds and their mixes, blocks against frame boundaries, x86 call
// translation, and folders of many frames.
#include "tests/test_lzx_util.h"
#include "writer/lzx_encoder.h"

namespace {

// Builds exactly `size` bytes from stretches of 1000 to 40999 bytes, each of them text, random
// bytes or one repeated byte. A single generator picks the kind, the length and the inner seed, so
// the same seed always gives the same data. A size of 0 skips the loop and returns an empty
// vector.
std::vector<uint8_t> Mixed(size_t size, uint32_t seed) {
    // Text, random and repetitive stretches, so that every block kind pays
    // somewhere.
    std::vector<uint8_t> out;
    std::mt19937 rng(seed);
    while (out.size() < size) {
        size_t n = 1000 + rng() % 40000;
        std::vector<uint8_t> part;
        switch (rng() % 3) {
        case 0: part = LzxTestText(n, rng()); break;
        case 1: part = FixtureRandom(n, rng()); break;
        // A run of `n` copies of one byte value.
        default: part.assign(n, static_cast<uint8_t>(rng())); break;
        }
        out.insert(out.end(), part.begin(), part.end());
    }
    // Cuts the overshoot of the last stretch so the length is exactly `size`.
    out.resize(size);
    return out;
}

// Encodes with the encoder's own block choices and checks the frame layout before decoding. The
// same window bits go to the decoder, and the output must match the input byte for byte.
void ExpectRoundTrip(const std::vector<uint8_t> &data, const EncoderOptions &options,
                     std::vector<EncodedBlock> *keep = nullptr) {
    std::vector<EncodedBlock> blocks;
    std::string error;
    ASSERT_TRUE(EncodeLzxFolder(data.data(), data.size(), options, blocks, error)) << error;
    // One block per frame, rounded up: 0 bytes give 0 blocks and LZX_FRAME_SIZE + 1 bytes give 2.
    ASSERT_EQ(blocks.size(), (data.size() + LZX_FRAME_SIZE - 1) / LZX_FRAME_SIZE);
    for (size_t i = 0; i < blocks.size(); i++) {
        // Every frame is full except the last, which holds the remainder. For 3 * LZX_FRAME_SIZE +
        // 40 bytes, block 3 expects 40.
        uint32_t expect = std::min<size_t>(LZX_FRAME_SIZE, data.size() - i * LZX_FRAME_SIZE);
        ASSERT_EQ(blocks[i].uncompressedSize, expect);
        // The same bound LzxDecodeStream rejects above, so a failure here names the size rather
        // than the decode.
        ASSERT_LE(blocks[i].data.size(), CODEC_MAX_BLOCK_SIZE + CODEC_LZX_MARGIN);
    }
    std::vector<uint8_t> out;
    ASSERT_TRUE(LzxDecodeStream(blocks, options.windowBits, out));
    ASSERT_EQ(out.size(), data.size());
    ASSERT_TRUE(out == data);
    // Reached only when every assertion passed, since ASSERT_* returns from this function; `keep`
    // is left untouched otherwise.
    if (keep) *keep = std::move(blocks);
}

// The plan fixes the kind and length of each block. Unlike ExpectRoundTrip, no frame count or
// per-frame size is checked here.
void ExpectPlanRoundTrip(const std::vector<uint8_t> &data, int windowBits,
                         const std::vector<LzxPlannedBlock> &plan, int e8 = 0) {
    EncoderOptions options;
    options.method = CAB_COMP_LZX;
    options.windowBits = windowBits;
    options.e8 = e8;
    std::vector<EncodedBlock> blocks;
    std::string error;
    ASSERT_TRUE(EncodeLzxFolderWithPlan(data.data(), data.size(), options, plan, blocks, error))
        << error;
    std::vector<uint8_t> out;
    ASSERT_TRUE(LzxDecodeStream(blocks, windowBits, out));
    ASSERT_EQ(out.size(), data.size());
    ASSERT_TRUE(out == data);
}

EncoderOptions Lzx(int windowBits, int e8 = -1) {
    EncoderOptions o;
    o.method = CAB_COMP_LZX;
    o.windowBits = windowBits;
    o.e8 = e8;
    return o;
}

}  // namespace

TEST(LzxRoundTrip, EveryWindowSize) {
    // Repeats far apart reach across the smaller windows only as literals.
    std::vector<uint8_t> data = Mixed(300000, 1);
    // Appends a copy of the first 100000 bytes, 300000 bytes after the original. That distance is
    // beyond windows of 2^15 to 2^18 bytes but within 2^19 and up.
    std::vector<uint8_t> again(data.begin(), data.begin() + 100000);
    data.insert(data.end(), again.begin(), again.end());
    for (int bits = 15; bits <= 21; bits++) {
        SCOPED_TRACE(bits);
        ExpectRoundTrip(data, Lzx(bits));
    }
}

TEST(LzxRoundTrip, SmallAndEmptyInputs) {
    // Tiny sizes and sizes on either side of 32768.
    for (size_t size : {0, 1, 2, 3, 10, 11, 257, 32767, 32768, 32769}) {
        SCOPED_TRACE(size);
        ExpectRoundTrip(LzxTestText(size, 7), Lzx(16));
        ExpectRoundTrip(FixtureRandom(size, 7), Lzx(16));
    }
}

TEST(LzxRoundTrip, BlockKindsAndLayouts) {
    // Four full frames plus 1234 bytes, so the plans can end inside a partial last frame.
    const std::vector<uint8_t> data = Mixed(4 * LZX_FRAME_SIZE + 1234, 2);
    // Each plan's lengths sum to `total`. For example, 1 + 2 + 3 + 4 + 5 = 15 precedes `total -
    // 15`, and the lengths 500, 0, 0, 0 and 3 precede `total - 503`.
    const uint32_t F = LZX_FRAME_SIZE, total = static_cast<uint32_t>(data.size());
    struct Case {
        const char *name;
        std::vector<LzxPlannedBlock> plan;
    } cases[] = {
        {"one verbatim block", {{1, total}}},
        {"one aligned block", {{2, total}}},
        {"one uncompressed block", {{3, total}}},
        {"ending inside a frame", {{1, 1000}, {2, 5000}, {1, total - 6000}}},
        {"ending at frame ends", {{2, F}, {1, F}, {3, F}, {1, total - 3 * F}}},
        {"spanning three frames", {{1, 100}, {2, 3 * F}, {1, total - 3 * F - 100}}},
        {"odd uncompressed across frames", {{1, F - 3}, {3, 7}, {2, 11}, {3, F + 1}, {1, total - 2 * F - 16}}},
        {"odd uncompressed ending a frame", {{3, F - 1}, {1, 1}, {3, 1}, {3, total - F - 1}}},
        {"zero-length blocks", {{1, 500}, {1, 0}, {3, 0}, {2, 0}, {3, 3}, {2, total - 503}}},
        {"uncompressed header on word boundaries", {{3, 1}, {3, 2}, {3, 3}, {1, 4}, {3, 5}, {2, total - 15}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ExpectPlanRoundTrip(data, 17, c.plan);
        // Each plan runs once with e8 0 and once with e8 1.
        ExpectPlanRoundTrip(data, 17, c.plan, 1);
    }
}

TEST(LzxRoundTrip, X86BinariesWithAndWithoutTranslation) {
    std::vector<uint8_t> bin;
    for (const char *path : {"/usr/bin/cmake", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
                             "/bin/ls", "/bin/bash"}) {
        // Takes the first candidate that yields more than 100000 bytes, reading at most 600000.
        bin = FixtureReadFile(path, 600000);
        if (bin.size() > 100000) break;
    }
    if (bin.size() < 100000) GTEST_SKIP() << "no x86-64 binary found";
    EXPECT_TRUE(LzxLooksLikeX86(bin.data(), bin.size()));
    std::vector<EncodedBlock> on, off;
    // Both encodings are kept so their compressed sizes can be compared below.
    ExpectRoundTrip(bin, Lzx(21, 1), &on);
    ExpectRoundTrip(bin, Lzx(21, 0), &off);
    ExpectRoundTrip(bin, Lzx(16, -1));
    size_t sizeOn = 0, sizeOff = 0;
    for (auto &b : on) sizeOn += b.data.size();
    for (auto &b : off) sizeOff += b.data.size();
    EXPECT_LT(sizeOn, sizeOff);  // the point of translating calls
}

// The fast loop is also built for the processor's own instructions and
// chosen at run time; the lower builds, which this machine may never
// choose, must decode alike, damaged streams included.
TEST(LzxRoundTrip, EveryBuildDecodesAlike) {
    std::vector<uint8_t> data = Mixed(400000, 9);
    // The test's own executable adds machine code, so e8 1 has calls to translate.
    std::vector<uint8_t> self = FixtureReadFile("/proc/self/exe", 400000);
    data.insert(data.end(), self.begin(), self.end());
    const uint32_t total = static_cast<uint32_t>(data.size());
    EncoderOptions options = Lzx(21, 1);
    std::vector<EncodedBlock> verbatimAndAligned, chosenByEncoder;
    std::string error;
    ASSERT_TRUE(EncodeLzxFolderWithPlan(data.data(), data.size(), options,
                                        {{1, total / 2}, {2, total - total / 2}}, verbatimAndAligned, error))
        << error;
    ASSERT_TRUE(EncodeLzxFolder(data.data(), data.size(), options, chosenByEncoder, error)) << error;
    // A fixed seed makes the damaged frames the same on every run.
    std::mt19937 rng(5);
    for (const auto *blocks : {&verbatimAndAligned, &chosenByEncoder}) {
        // The three decoders get the same frames in order, so each carries its own history from
        // frame to frame. Capping `maxBuild` restricts two of them to the lower builds.
        LzxTestDecoder chosen(21), portable(21), bmi2(21);
        portable.state()->maxBuild = LZX_BUILD_PORTABLE;
        bmi2.state()->maxBuild = LZX_BUILD_BMI2;
        for (size_t i = 0; i < blocks->size(); i++) {
            std::vector<uint8_t> input = (*blocks)[i].data;
            // About one frame in four gets one bit flipped. Later frames then decode against
            // possibly damaged history, so agreement is required past the damage too.
            if (rng() % 4 == 0) input[rng() % input.size()] ^= uint8_t(1u << (rng() % 8));
            std::vector<uint8_t> a, b, c;
            const uint32_t size = (*blocks)[i].uncompressedSize;
            // On failure, Frame empties its output, so the equality checks still hold when all
            // builds fail alike.
            const auto status = chosen.Frame(input, size, a);
            ASSERT_EQ(status, portable.Frame(input, size, b)) << "frame " << i;
            ASSERT_TRUE(a == b) << "frame " << i;
            ASSERT_EQ(status, bmi2.Frame(input, size, c)) << "frame " << i;
            ASSERT_TRUE(a == c) << "frame " << i;
        }
    }
}

TEST(LzxRoundTrip, TranslationOfCallsNearEveryEdge) {
    // Calls with displacements landing before the stream start, inside the
    // translated range and beyond it, at frame ends and in short frames.
    std::mt19937 rng(5);
    // Three frames plus 40 bytes; the last frame is short.
    std::vector<uint8_t> data(3 * LZX_FRAME_SIZE + 40);
    // About one byte in seven is 0xE8, so many calls also start inside other calls' displacement
    // bytes.
    for (size_t k = 0; k < data.size(); k++) data[k] = static_cast<uint8_t>(rng() % 7 == 0 ? 0xE8 : rng());
    // `k + 5 < size` leaves room for four displacement bytes. Steps of 1 to 9 let later writes
    // overwrite earlier displacements.
    for (size_t k = 0; k + 5 < data.size(); k += 1 + rng() % 9) {
        data[k] = 0xE8;
        int32_t v;
        switch (rng() % 4) {
        // Displacement from -(k + 1) to -1.
        case 0: v = -static_cast<int32_t>(rng() % (k + 1)) - 1; break;
        case 1: v = static_cast<int32_t>(rng() % 200000); break;
        case 2: v = static_cast<int32_t>(rng()); break;
        // The target `k + v` falls from 8 bytes before to 7 bytes past the end of the data.
        default: v = static_cast<int32_t>(data.size() - k + rng() % 16) - 8; break;
        }
        std::memcpy(&data[k + 1], &v, 4);
    }
    ExpectRoundTrip(data, Lzx(15, 1));
    ExpectRoundTrip(data, Lzx(15, 0));
    // An uncompressed block spans almost three frames between two compressed ones, with
    // translation on.
    ExpectPlanRoundTrip(data, 15, {{1, 100}, {3, 3 * LZX_FRAME_SIZE - 100}, {2, 40}}, 1);
}

TEST(LzxRoundTrip, FolderOfManyFrames) {
    // Eighty full frames plus 77 bytes, at the largest and smallest windows.
    std::vector<uint8_t> data = Mixed(80 * LZX_FRAME_SIZE + 77, 3);
    ExpectRoundTrip(data, Lzx(21));
    ExpectRoundTrip(data, Lzx(15));
}

TEST(LzxRoundTrip, LongRunsAndLongestMatches) {
    std::vector<uint8_t> data(5 * LZX_FRAME_SIZE, 'a');
    // Runs of 999 'a's between the 'b's are longer than the 257-byte LZX maximum match, so each
    // run needs several matches.
    for (size_t k = 0; k < data.size(); k += 1000) data[k] = 'b';
    ExpectRoundTrip(data, Lzx(15));
    ExpectRoundTrip(std::vector<uint8_t>(100000, 0), Lzx(21));
}

TEST(LzxEncoderParts, CodeLengthsStayWithinTheirLimits) {
    // Fibonacci frequencies make the deepest Huffman trees.
    std::vector<uint32_t> freq(40);
    uint32_t a = 1, b = 1;
    // Each step shifts the pair (a, b) along the sequence. Capping at 2^30 keeps the sums from
    // overflowing 32 bits.
    for (auto &f : freq) f = a, a = b, b = std::min<uint32_t>(a + b, 1u << 30);
    for (uint32_t limit : {16u, 15u, 7u}) {
        // Eight symbols under a 7-bit limit still allow a complete code.
        uint32_t n = limit == 7 ? 8 : 40;
        std::vector<uint8_t> lengths(n);
        LzxMakeLengths(freq.data(), n, limit, lengths.data());
        uint64_t kraft = 0;
        for (uint8_t l : lengths) {
            ASSERT_GE(l, 1);
            ASSERT_LE(l, limit);
            // Kraft sum scaled by 2^16: a length l adds 2^(16 - l). For example, two lengths of 1
            // add 32768 + 32768 = 65536, which means complete.
            kraft += uint64_t(1) << (16 - l);
        }
        EXPECT_EQ(kraft, 65536u) << limit;  // complete
    }
    // One symbol gets a partner; none leaves the code empty.
    uint32_t one[5] = {0, 0, 9, 0, 0}, none[5] = {};
    uint8_t lengths[5];
    LzxMakeLengths(one, 5, 16, lengths);
    EXPECT_EQ(lengths[2], 1);
    EXPECT_EQ(lengths[0], 1);
    LzxMakeLengths(none, 5, 16, lengths);
    EXPECT_EQ(std::count(lengths, lengths + 5, 0), 5);
}

TEST(LzxEncoderParts, BlockKindFollowsTheData) {
    // The first frame's header: translation bit, then the 3-bit type.
    auto firstType = [](const std::vector<uint8_t> &data) {
        std::vector<EncodedBlock> blocks;
        std::string error;
        EXPECT_TRUE(EncodeLzxFolder(data.data(), data.size(), Lzx(16, 0), blocks, error));
        // The first two bytes read as a little-endian 16-bit word. Bit 15 is the translation flag,
        // which is 0 here because e8 is 0, and bits 12 to 14 are the type.
        uint32_t word = blocks[0].data[0] | blocks[0].data[1] << 8;
        EXPECT_EQ(word >> 15, 0u);
        return (word >> 12) & 7;
    };
    EXPECT_EQ(firstType(FixtureRandom(50000, 4)), LZX_BLOCK_UNCOMPRESSED);
    uint32_t text = firstType(LzxTestText(50000, 4));
    EXPECT_TRUE(text == LZX_BLOCK_VERBATIM || text == LZX_BLOCK_ALIGNED) << text;
    // Matches whose offsets are all multiples of 8 favour aligned offsets.
    std::vector<uint8_t> records;
    std::mt19937 rng(4);
    std::vector<std::vector<uint8_t>> pool;
    // Records of 16 bytes are always appended at multiples of 16, so any repeat of a whole record
    // sits at an offset that is a multiple of 8.
    for (int i = 0; i < 64; i++) pool.push_back(FixtureRandom(16, rng()));
    while (records.size() < 50000) {
        const auto &r = pool[rng() % pool.size()];
        records.insert(records.end(), r.begin(), r.end());
    }
    EXPECT_EQ(firstType(records), LZX_BLOCK_ALIGNED);
}
