// The LZX decoder on streams built bit by bit here from the format's rules,
// independent of the encoder, plus its creation, table builders, failure
// cases and the call translation.
#include <algorithm>

#include "codecs/lzx/lzx_translate.h"
#include "tests/test_lzx_util.h"

namespace {

// 16-bit little-endian words filled from the most significant bit.
struct Bits {
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int n = 0;
    void Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; i--) {
            acc = (acc << 1) | ((value >> i) & 1);
            if (++n == 16) {
                bytes.push_back(static_cast<uint8_t>(acc));
                bytes.push_back(static_cast<uint8_t>(acc >> 8));
                acc = 0;
                n = 0;
            }
        }
    }
    void Align() {
        while (n) Put(0, 1);
    }
    // Pad bits before an uncompressed block's offsets: to the next word
    // boundary, a whole word when already on one.
    void PadUncompressed() {
        if (n == 0) Put(0, 16);
        else Align();
    }
    void Raw(const std::vector<uint8_t> &b) {
        EXPECT_EQ(n, 0);
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    void U32(uint32_t v) {
        for (int k = 0; k < 4; k++) bytes.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    size_t BitPos() const { return bytes.size() * 8 + n; }
};

// Canonical codes: by length, then by symbol, counting up.
std::vector<uint32_t> Codes(const std::vector<uint8_t> &len) {
    std::vector<uint32_t> codes(len.size());
    uint32_t code = 0;
    for (int L = 1; L <= 16; L++) {
        for (size_t s = 0; s < len.size(); s++)
            if (len[s] == L) codes[s] = code++;
        code <<= 1;
    }
    return codes;
}

// A fixed complete pretree: symbols 0-11 of 4 bits, 12-19 of 5 bits.
const std::vector<uint8_t> kPre = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5};

void PutPretreeLengths(Bits &b, const std::vector<uint8_t> &pre) {
    for (uint8_t l : pre) b.Put(l, 4);
}

void PutPre(Bits &b, uint32_t symbol) {
    static const std::vector<uint32_t> codes = Codes(kPre);
    b.Put(codes[symbol], kPre[symbol]);
}

// n lengths as single differences against `prev`.
void PutLengths(Bits &b, const uint8_t *prev, const uint8_t *cur, size_t n) {
    PutPretreeLengths(b, kPre);
    for (size_t i = 0; i < n; i++) PutPre(b, (prev[i] + 17 - cur[i]) % 17);
}

constexpr uint32_t kSlots15 = 30;
constexpr uint32_t kMain15 = 256 + 8 * kSlots15;

struct Trees {
    std::vector<uint8_t> main = std::vector<uint8_t>(kMain15, 0);
    std::vector<uint8_t> length = std::vector<uint8_t>(LZX_LENGTH_SYMBOLS, 0);
    std::vector<uint32_t> mainCodes, lengthCodes;
    void Finish() {
        mainCodes = Codes(main);
        lengthCodes = Codes(length);
    }
};

uint32_t MatchSymbol(uint32_t slot, uint32_t lengthHeader) { return 256 + 8 * slot + lengthHeader; }

// Block header: type and 24-bit length; `first` adds the translation header.
void PutHeader(Bits &b, bool first, uint32_t translation, uint32_t type, uint32_t length) {
    if (first) {
        b.Put(translation != 0, 1);
        if (translation) {
            b.Put(translation >> 16, 16);
            b.Put(translation & 0xFFFF, 16);
        }
    }
    b.Put(type, 3);
    b.Put(length >> 16, 8);
    b.Put((length >> 8) & 0xFF, 8);
    b.Put(length & 0xFF, 8);
}

void PutTrees(Bits &b, const Trees &t, const Trees &prev) {
    PutLengths(b, prev.main.data(), t.main.data(), 256);
    PutLengths(b, prev.main.data() + 256, t.main.data() + 256, kMain15 - 256);
    PutLengths(b, prev.length.data(), t.length.data(), LZX_LENGTH_SYMBOLS);
}

void PutSymbol(Bits &b, const Trees &t, uint32_t s) {
    ASSERT_NE(t.main[s], 0) << s;
    b.Put(t.mainCodes[s], t.main[s]);
}

void PutLengthSymbol(Bits &b, const Trees &t, uint32_t s) {
    ASSERT_NE(t.length[s], 0) << s;
    b.Put(t.lengthCodes[s], t.length[s]);
}

// Uncompressed block with the given offsets and bytes (header included).
void PutUncompressed(Bits &b, bool first, uint32_t r0, uint32_t r1, uint32_t r2,
                     const std::vector<uint8_t> &bytes) {
    PutHeader(b, first, 0, LZX_BLOCK_UNCOMPRESSED, static_cast<uint32_t>(bytes.size()));
    b.PadUncompressed();
    b.U32(r0);
    b.U32(r1);
    b.U32(r2);
    b.Raw(bytes);
}

std::string Str(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }
std::vector<uint8_t> Vec(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Trees with four main symbols of 2 bits and an empty length tree.
Trees FourSymbols(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    Trees t;
    t.main[a] = t.main[b] = t.main[c] = t.main[d] = 2;
    t.Finish();
    return t;
}

}  // namespace

TEST(LzxCreate, SlotCountsOfEveryWindow) {
    const uint32_t expected[] = {30, 32, 34, 36, 38, 42, 50};
    for (int bits = 15; bits <= 21; bits++) {
        EXPECT_EQ(LzxSlotCount(1u << bits), expected[bits - 15]);
        LzxTestDecoder dec(bits);
        ASSERT_NE(dec.handle, nullptr);
        EXPECT_EQ(dec.state()->slotCount, expected[bits - 15]);
        EXPECT_EQ(dec.state()->windowSize, 1u << bits);
    }
    // Position bases: b(s + 1) = b(s) + 2^f(s).
    EXPECT_EQ(kLzxSlots.base[4], 4u);
    EXPECT_EQ(kLzxSlots.base[36], 262144u);
    EXPECT_EQ(kLzxSlots.base[50], 2097152u);
    EXPECT_EQ(kLzxSlots.footerBits[49], 17);
}

namespace {
int gAllocations = 0;
void *CountingAlloc(uint32_t size) {
    gAllocations++;
    return std::malloc(size);
}
void CountingFree(void *p) {
    gAllocations--;
    std::free(p);
}
int gFailAt = 0;
void *FailingAlloc(uint32_t size) {
    if (--gFailAt == 0) return nullptr;
    return CountingAlloc(size);
}
}  // namespace

TEST(LzxCreate, SizeQueryRefusalsAndReleases) {
    uint32_t max = 32768, bound = 0;
    EXPECT_EQ(LzxCreate(&max, 21, nullptr, nullptr, &bound, nullptr), CODEC_OK);
    EXPECT_EQ(bound, 38912u);
    EXPECT_EQ(max, 32768u);

    // Windows the frames do not fit in, or beyond the slot tables.
    CodecHandle h = reinterpret_cast<CodecHandle>(1);
    gAllocations = 0;
    for (uint32_t bits : {0u, 1u, 14u, 22u, 30u, 31u, 32u, 0xFFFFFFFFu}) {
        h = reinterpret_cast<CodecHandle>(1);
        EXPECT_EQ(LzxCreate(&max, bits, CountingAlloc, CountingFree, &bound, &h), CODEC_ERR_BAD_PARAMETERS)
            << bits;
        EXPECT_EQ(h, nullptr) << bits;
        EXPECT_EQ(LzxCreate(&max, bits, nullptr, nullptr, &bound, nullptr), CODEC_ERR_BAD_PARAMETERS) << bits;
    }
    EXPECT_EQ(gAllocations, 0);

    // Each allocation failing in turn releases what came before it.
    for (int n = 1; n <= 3; n++) {
        gFailAt = n;
        EXPECT_EQ(LzxCreate(&max, 15, FailingAlloc, CountingFree, &bound, &h), CODEC_ERR_NO_MEMORY);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(gAllocations, 0);
    }
    gFailAt = 0;
    ASSERT_EQ(LzxCreate(&max, 15, CountingAlloc, CountingFree, &bound, &h), CODEC_OK);
    EXPECT_EQ(gAllocations, 3);
    EXPECT_EQ(LzxDestroy(h), CODEC_OK);
    EXPECT_EQ(gAllocations, 0);
}

TEST(LzxCreate, WrongTagIsRefusedAndChangesNothing) {
    LzxTestDecoder dec(15);
    auto *h = static_cast<LzxHandle *>(dec.handle);
    h->tag = CODEC_TAG_QUANTUM;
    uint8_t in[16] = {}, out[4];
    uint32_t size = 4;
    EXPECT_EQ(LzxDecompress(dec.handle, in, 8, out, &size), CODEC_ERR_BAD_HANDLE);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(LzxReset(dec.handle), CODEC_ERR_BAD_HANDLE);
    EXPECT_EQ(LzxDestroy(dec.handle), CODEC_ERR_BAD_HANDLE);
    EXPECT_EQ(LzxDecompress(nullptr, in, 8, out, &size), CODEC_ERR_BAD_HANDLE);
    h->tag = CODEC_TAG_LZX;
}

TEST(LzxTables, EmptyCompleteAndIncompleteCodes) {
    uint32_t table[LzxFastTableSize(20, 8)];
    uint32_t *const rootEnd = table + 256;   // the root: where every lookup starts
    uint8_t lengths[20] = {};
    std::fill(std::begin(table), std::end(table), uint32_t(7));
    EXPECT_TRUE(LzxBuildTable(20, lengths, 8, nullptr, table));
    EXPECT_TRUE(std::all_of(table, rootEnd, [](uint32_t e) { return e == 0; }));

    // One symbol of length 1 covers half the code space: refused, table kept.
    std::fill(std::begin(table), std::end(table), uint32_t(7));
    lengths[3] = 1;
    EXPECT_FALSE(LzxBuildTable(20, lengths, 8, nullptr, table));
    EXPECT_TRUE(std::all_of(std::begin(table), std::end(table), [](uint32_t e) { return e == 7; }));
    // Over-subscribed.
    lengths[4] = lengths[5] = 1;
    EXPECT_FALSE(LzxBuildTable(20, lengths, 8, nullptr, table));

    uint8_t aligned[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    uint8_t atable[128];
    EXPECT_FALSE(LzxBuildAlignedTable(aligned, atable));
    aligned[0] = 0;
    EXPECT_TRUE(LzxBuildAlignedTable(aligned, atable));
    const uint8_t full[8] = {1, 2, 3, 4, 5, 6, 7, 7};
    ASSERT_TRUE(LzxBuildAlignedTable(full, atable));
    EXPECT_EQ(atable[0], 0);    // 0xxxxxx
    EXPECT_EQ(atable[64], 1);   // 10xxxxx
    EXPECT_EQ(atable[126], 6);  // 1111110
    EXPECT_EQ(atable[127], 7);  // 1111111
}

TEST(LzxTables, CodesLongerThanTheRootGoThroughSubtables) {
    // Lengths 1, 2, ..., 15, 16, 16: every depth down to 16 bits.
    std::vector<uint8_t> len(17);
    for (int i = 0; i < 16; i++) len[i] = static_cast<uint8_t>(i + 1);
    len[16] = 16;
    uint32_t table[LzxFastTableSize(17, 10)];
    ASSERT_TRUE(LzxBuildTable(17, len.data(), 10, nullptr, table));
    std::vector<uint32_t> codes = Codes(len);
    LzxTestDecoder dec(15);
    LzxDecoder *d = dec.state();
    for (uint32_t s = 0; s < 17; s++) {
        // The code at the top of the buffer, then ones.
        d->bitBuffer = (codes[s] << (32 - len[s])) | ((1u << (32 - len[s])) - 1);
        d->bitCount = 16;
        uint8_t slack[8] = {};
        d->cursor = slack;
        d->limit = slack + 4;
        EXPECT_EQ(LzxDecodeSymbol(d, table, 10), s);
        EXPECT_EQ(d->bitCount, 16 - len[s] + (len[s] >= 16 ? 16 : 0));
    }
}

TEST(LzxStream, LiteralsSlotThreeAndLongestMatch) {
    // 'a' 'b', slot 3 (offset 1, 2 bytes), then R0 with length header 7
    // and length symbol 248: 257 bytes.
    Trees t = FourSymbols('a', 'b', MatchSymbol(3, 0), MatchSymbol(0, 7));
    t.length[0] = t.length[248] = 1;
    t.Finish();
    Bits b;
    PutHeader(b, true, 0, LZX_BLOCK_VERBATIM, 2 + 2 + 257 + 1);
    PutTrees(b, t, Trees());
    PutSymbol(b, t, 'a');
    PutSymbol(b, t, 'b');
    PutSymbol(b, t, MatchSymbol(3, 0));
    PutSymbol(b, t, MatchSymbol(0, 7));
    PutLengthSymbol(b, t, 248);
    PutSymbol(b, t, 'a');
    b.Align();
    LzxTestDecoder dec(15);
    std::vector<uint8_t> out;
    ASSERT_EQ(dec.Frame(b.bytes, 262, out), CODEC_OK);
    EXPECT_EQ(Str(out), "ab" + std::string(259, 'b') + "a");
    EXPECT_EQ(dec.state()->R0, 1u);
}

TEST(LzxStream, RepeatedOffsetsAndNewOffsets) {
    Bits b;
    PutUncompressed(b, true, 3, 5, 7, Vec("ABCDEFGH"));
    // Slots 0, 1, 2, 0, then slot 5 (1 footer bit, offset 4 + bit) and
    // slot 4 (offsets 2 and 3).
    Trees t;
    for (uint32_t s : {MatchSymbol(0, 0), MatchSymbol(1, 0), MatchSymbol(2, 0), MatchSymbol(5, 0)})
        t.main[s] = 2;
    t.Finish();
    PutHeader(b, false, 0, LZX_BLOCK_VERBATIM, 10);
    PutTrees(b, t, Trees());
    PutSymbol(b, t, MatchSymbol(0, 0));  // offset 3: "FG"; R = 3 5 7
    PutSymbol(b, t, MatchSymbol(1, 0));  // offset 5: "FG"; R = 5 3 7
    PutSymbol(b, t, MatchSymbol(2, 0));  // offset 7: "FG"; R = 7 3 5
    PutSymbol(b, t, MatchSymbol(0, 0));  // offset 7: "HF"
    PutSymbol(b, t, MatchSymbol(5, 0));  // offset 4 + 1 = 5: "GF"; R = 5 7 3
    b.Put(1, 1);
    b.Align();
    LzxTestDecoder dec(15);
    std::vector<uint8_t> out;
    ASSERT_EQ(dec.Frame(b.bytes, 18, out), CODEC_OK);
    EXPECT_EQ(Str(out), "ABCDEFGHFGFGFGHFGF");
    EXPECT_EQ(dec.state()->R0, 5u);
    EXPECT_EQ(dec.state()->R1, 7u);
    EXPECT_EQ(dec.state()->R2, 3u);
}

TEST(LzxStream, AfterResetAllRepeatsAreOne) {
    Trees t = FourSymbols('x', MatchSymbol(0, 0), MatchSymbol(1, 1), MatchSymbol(2, 2));
    auto build = [&] {
        Bits b;
        PutHeader(b, true, 0, LZX_BLOCK_VERBATIM, 1 + 2 + 3 + 4);
        PutTrees(b, t, Trees());
        PutSymbol(b, t, 'x');
        PutSymbol(b, t, MatchSymbol(0, 0));
        PutSymbol(b, t, MatchSymbol(1, 1));
        PutSymbol(b, t, MatchSymbol(2, 2));
        b.Align();
        return b.bytes;
    };
    LzxTestDecoder dec(15);
    std::vector<uint8_t> out;
    ASSERT_EQ(dec.Frame(build(), 10, out), CODEC_OK);
    EXPECT_EQ(Str(out), std::string(10, 'x'));
    // The same stream again after a reset: the same result.
    ASSERT_EQ(LzxReset(dec.handle), CODEC_OK);
    ASSERT_EQ(dec.Frame(build(), 10, out), CODEC_OK);
    EXPECT_EQ(Str(out), std::string(10, 'x'));
}

TEST(LzxStream, AlignedOffsetFooters) {
    std::vector<uint8_t> base(64);
    for (int i = 0; i < 64; i++) base[i] = static_cast<uint8_t>('0' + i);
    Bits b;
    PutUncompressed(b, true, 1, 1, 1, base);
    Trees t;
    for (uint32_t s : {MatchSymbol(4, 0), MatchSymbol(6, 0), MatchSymbol(8, 0), MatchSymbol(10, 0)})
        t.main[s] = 2;
    t.Finish();
    PutHeader(b, false, 0, LZX_BLOCK_ALIGNED, 8);
    // Aligned tree: symbol k has length 3 (code = k).
    for (int k = 0; k < 8; k++) b.Put(3, 3);
    PutTrees(b, t, Trees());
    // Slot 4 (f = 1): offset 2 + 1 plain bit.
    PutSymbol(b, t, MatchSymbol(4, 0));
    b.Put(1, 1);  // offset 3
    // Slot 6 (f = 2): offset 6 + 2 plain bits.
    PutSymbol(b, t, MatchSymbol(6, 0));
    b.Put(2, 2);  // offset 8
    // Slot 8 (f = 3): offset 14 + aligned symbol only.
    PutSymbol(b, t, MatchSymbol(8, 0));
    b.Put(5, 3);  // aligned 5: offset 19
    // Slot 10 (f = 4): offset 30 + 8 x (1 plain bit) + aligned symbol.
    PutSymbol(b, t, MatchSymbol(10, 0));
    b.Put(1, 1);
    b.Put(6, 3);  // offset 30 + 8 + 6 = 44
    b.Align();
    std::vector<uint8_t> expect = base;
    for (uint32_t offset : {3u, 8u, 19u, 44u})
        for (int k = 0; k < 2; k++) expect.push_back(expect[expect.size() - offset]);
    LzxTestDecoder dec(15);
    std::vector<uint8_t> out;
    ASSERT_EQ(dec.Frame(b.bytes, 72, out), CODEC_OK);
    EXPECT_EQ(out, expect);
    EXPECT_EQ(dec.state()->R0, 44u);
    EXPECT_EQ(dec.state()->R1, 19u);
    EXPECT_EQ(dec.state()->R2, 8u);
}

TEST(LzxStream, WidestMatchAmidTheBulkOfAFrame) {
    // Matches of 49 bits in an aligned block, deep in a frame: a 16-bit
    // main code (slot 29, length header 7), a 16-bit length code, 10 plain
    // footer bits and a 7-bit aligned symbol. The code after each, up to
    // 16 bits long, must decode as usual.
    Trees t;
    const uint32_t widest = MatchSymbol(29, 7);
    for (uint32_t k = 0; k < 15; k++) t.main['a' + k] = static_cast<uint8_t>(k + 1);
    t.main[widest] = t.main['p'] = 16;
    for (uint32_t k = 0; k < 15; k++) t.length[k] = static_cast<uint8_t>(k + 1);
    t.length[15] = t.length[16] = 16;
    t.Finish();
    const uint8_t aligned[8] = {1, 2, 3, 4, 5, 6, 7, 7};
    const uint32_t start = 25000, offset = kLzxSlots.offsetBase[29] + 7;  // footer 0, aligned 7
    const uint32_t length = 7 + 16 + 2;
    std::vector<uint8_t> expect(32768, 'a');
    expect[start - offset + 3] = 'b';
    expect[start - offset + 10] = 'o';
    Bits b;
    PutHeader(b, true, 0, LZX_BLOCK_ALIGNED, 32768);
    for (uint8_t l : aligned) b.Put(l, 3);
    PutTrees(b, t, Trees());
    for (uint32_t i = 0; i < start; i++) PutSymbol(b, t, expect[i]);
    for (uint32_t m = 0; m < 2; m++) {
        PutSymbol(b, t, widest);
        PutLengthSymbol(b, t, 16);
        b.Put(0, 10);
        b.Put(0x7F, 7);  // aligned symbol 7
        const uint32_t at = start + m * length;
        for (uint32_t i = 0; i < length; i++) expect[at + i] = expect[at - offset + i];
    }
    const uint32_t after = start + 2 * length;
    expect[after] = 'p';
    expect[after + 1] = 'b';
    for (uint32_t i = after; i < expect.size(); i++) PutSymbol(b, t, expect[i]);
    b.Align();
    LzxTestDecoder dec(15);
    std::vector<uint8_t> out;
    ASSERT_EQ(dec.Frame(b.bytes, 32768, out), CODEC_OK);
    EXPECT_EQ(out, expect);
    EXPECT_EQ(dec.state()->R0, offset);
}

namespace {

// A pretree of 8 codes of 3 bits, for streams that use runs.
const std::vector<uint8_t> kRunPre = [] {
    std::vector<uint8_t> pre(20, 0);
    for (uint32_t s : {0u, 2u, 5u, 14u, 15u, 17u, 18u, 19u}) pre[s] = 3;
    return pre;
}();

void PutRunPre(Bits &b, uint32_t s) {
    static const std::vector<uint32_t> codes = Codes(kRunPre);
    ASSERT_NE(kRunPre[s], 0);
    b.Put(codes[s], 3);
}

// Zeros for a whole range of n lengths whose previous lengths are 0,
// with code 18 runs, the last one cut at the range end.
void PutZeroRange(Bits &b, uint32_t n) {
    PutPretreeLengths(b, kRunPre);
    for (uint32_t done = 0; done < n; done += 51) PutRunPre(b, 18), b.Put(31, 5);
}

}  // namespace

TEST(LzxStream, PretreeRunsAtRangeEnds) {
    Bits b;
    PutHeader(b, true, 0, LZX_BLOCK_VERBATIM, 2);
    // Literals: 97 zeros (18: 51, 18: 46), 'a'..'d' of length 2 by one
    // code 19 run of 4 with delta 15 (0 - 15 = 2 mod 17), then 155 zeros:
    // 18 x 3 and a code 17 run of 19 cut to the 2 left.
    PutPretreeLengths(b, kRunPre);
    PutRunPre(b, 18), b.Put(31, 5);
    PutRunPre(b, 18), b.Put(26, 5);
    PutRunPre(b, 19), b.Put(0, 1), PutRunPre(b, 15);
    for (int k = 0; k < 3; k++) PutRunPre(b, 18), b.Put(31, 5);
    PutRunPre(b, 17), b.Put(15, 4);
    PutZeroRange(b, 8 * kSlots15);  // 5 runs of 51 cut to 240
    // Length tree: 50 code 19 runs of 5 zeros, the last cut to 4.
    PutPretreeLengths(b, kRunPre);
    for (int k = 0; k < 50; k++) PutRunPre(b, 19), b.Put(1, 1), PutRunPre(b, 0);
    b.Put(0, 2);  // 'a'
    b.Put(3, 2);  // 'd'
    b.Align();
    LzxTestDecoder dec(15);
    std::vector<uint8_t> out;
    ASSERT_EQ(dec.Frame(b.bytes, 2, out), CODEC_OK);
    EXPECT_EQ(Str(out), "ad");
    const LzxDecoder *d = dec.state();
    for (uint32_t i = 0; i < kMain15; i++)
        EXPECT_EQ(d->mainLengths[i], (i >= 'a' && i <= 'd') ? 2 : 0) << i;
}

TEST(LzxStream, LengthsCodedAgainstThePreviousCompressedBlock) {
    // Block 1: 'a' 1 bit, 'b' 2, 'c' and 'd' 3. An odd uncompressed block
    // between leaves the base alone. Block 3 gives 'c' the pretree symbol
    // 5: 3 - 5 wraps to 15, an incomplete code that fails the build, after
    // the lengths were read.
    Trees t1;
    t1.main['a'] = 1, t1.main['b'] = 2, t1.main['c'] = 3, t1.main['d'] = 3;
    t1.Finish();
    Bits b;
    PutHeader(b, true, 0, LZX_BLOCK_VERBATIM, 4);
    PutTrees(b, t1, Trees());
    for (char c : std::string("abcd")) PutSymbol(b, t1, static_cast<uint8_t>(c));
    PutUncompressed(b, false, 1, 1, 1, Vec("xyz"));
    b.Raw({0});  // pad byte after the odd block
    // Block 3: identical lengths but for 'c'.
    PutHeader(b, false, 0, LZX_BLOCK_VERBATIM, 1);
    PutPretreeLengths(b, kPre);
    for (int i = 0; i < 256; i++) PutPre(b, i == 'c' ? 5 : 0);
    PutLengths(b, t1.main.data() + 256, t1.main.data() + 256, kMain15 - 256);
    PutLengths(b, t1.length.data(), t1.length.data(), LZX_LENGTH_SYMBOLS);
    b.Align();
    LzxTestDecoder dec(15);
    std::vector<uint8_t> out;
    EXPECT_EQ(dec.Frame(b.bytes, 8, out), CODEC_ERR_DATA);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(dec.state()->mainLengths[uint8_t('c')], 15);
    EXPECT_EQ(dec.state()->mainLengths[uint8_t('a')], 1);
    EXPECT_EQ(dec.state()->previousMainLengths[uint8_t('c')], 3);
    // The window holds what was decoded before the failure.
    EXPECT_EQ(std::string(dec.state()->window, dec.state()->window + 7), "abcdxyz");
}

namespace {

// A verbatim block of literals only, from a tree where the 4 letters of
// `alphabet` have 2-bit codes.
struct LiteralBlock {
    Trees t;
    explicit LiteralBlock(const char *alphabet)
        : t(FourSymbols(uint8_t(alphabet[0]), uint8_t(alphabet[1]), uint8_t(alphabet[2]),
                        uint8_t(alphabet[3]))) {}
    void Header(Bits &b, bool first, uint32_t length, const Trees &prev = Trees()) {
        PutHeader(b, first, 0, LZX_BLOCK_VERBATIM, length);
        PutTrees(b, t, prev);
    }
    void Text(Bits &b, const std::string &s) {
        for (char c : s) PutSymbol(b, t, static_cast<uint8_t>(c));
    }
};

}  // namespace

TEST(LzxStream, BadBlockTypesFailTheFrame) {
    for (uint32_t type : {0u, 4u, 5u, 6u, 7u}) {
        Bits b;
        PutHeader(b, true, 0, type, 10);
        b.Put(0, 32), b.Put(0, 32);
        LzxTestDecoder dec(15);
        std::vector<uint8_t> out;
        EXPECT_EQ(dec.Frame(b.bytes, 10, out), CODEC_ERR_DATA) << type;
        EXPECT_TRUE(out.empty());
    }
}

TEST(LzxStream, ZeroLengthBlocksAndTranslationHeader) {
    // First header with translation bit 1 and a 32-bit size (high half
    // first); a verbatim block of length 0, an uncompressed one of length
    // 0, then the data. Only the first header has the translation bit.
    LiteralBlock lit("abcd");
    Bits b;
    PutHeader(b, true, 0x12345678, LZX_BLOCK_VERBATIM, 0);
    PutTrees(b, lit.t, Trees());
    PutUncompressed(b, false, 1, 1, 1, {});
    PutHeader(b, false, 0, LZX_BLOCK_VERBATIM, 3);
    PutTrees(b, lit.t, lit.t);
    lit.Text(b, "dab");
    b.Align();
    LzxTestDecoder dec(15);
    std::vector<uint8_t> out;
    ASSERT_EQ(dec.Frame(b.bytes, 3, out), CODEC_OK);
    EXPECT_EQ(Str(out), "dab");
    EXPECT_EQ(dec.state()->translationSize, 0x12345678u);
}

TEST(LzxStream, UncompressedHeaderOnAWordBoundaryHasAWholePadWord) {
    // Literals chosen so that the next header ends exactly on a word
    // boundary; 'a' has a 1-bit code to make any alignment reachable.
    Trees t;
    t.main['a'] = 1, t.main['b'] = 2, t.main['c'] = 3, t.main['d'] = 3;
    t.Finish();
    Bits probe;
    PutHeader(probe, true, 0, LZX_BLOCK_VERBATIM, 0);
    PutTrees(probe, t, Trees());
    size_t bits = probe.BitPos() + 27;  // the next header's 27 bits
    uint32_t count = static_cast<uint32_t>((16 - bits % 16) % 16 + 16);
    Bits b;
    PutHeader(b, true, 0, LZX_BLOCK_VERBATIM, count);
    PutTrees(b, t, Trees());
    for (uint32_t k = 0; k < count; k++) PutSymbol(b, t, 'a');
    PutHeader(b, false, 0, LZX_BLOCK_UNCOMPRESSED, 2);
    ASSERT_EQ(b.n, 0);
    b.PadUncompressed();  // a whole word
    b.U32(7), b.U32(8), b.U32(9);
    b.Raw(Vec("zz"));
    LzxTestDecoder dec(15);
    std::vector<uint8_t> out;
    ASSERT_EQ(dec.Frame(b.bytes, count + 2, out), CODEC_OK);
    EXPECT_EQ(Str(out), std::string(count, 'a') + "zz");
    EXPECT_EQ(dec.state()->R0, 7u);
    EXPECT_EQ(dec.state()->R2, 9u);
}

TEST(LzxStream, BlocksAcrossFrames) {
    // A verbatim block spanning three frames (each frame's bits start
    // afresh), ending exactly with the third; the next header opens the
    // fourth frame: an odd uncompressed block that also ends with its
    // frame, so its pad byte opens the fifth frame's input.
    LiteralBlock lit("abcd");
    std::vector<Bits> f(5);
    lit.Header(f[0], true, 12);
    lit.Text(f[0], "abca");
    f[0].Align();
    lit.Text(f[1], "bbbb");
    f[1].Align();
    lit.Text(f[2], "dcba");
    f[2].Align();
    PutUncompressed(f[3], false, 1, 1, 1, Vec("xyz"));
    f[4].Raw({0});
    lit.Header(f[4], false, 2, lit.t);
    lit.Text(f[4], "dd");
    f[4].Align();
    const uint32_t sizes[] = {4, 4, 4, 3, 2};
    LzxTestDecoder dec(15);
    std::string all;
    for (int i = 0; i < 5; i++) {
        std::vector<uint8_t> out;
        ASSERT_EQ(dec.Frame(f[i].bytes, sizes[i], out), CODEC_OK) << i;
        all += Str(out);
    }
    EXPECT_EQ(all, "abcabbbbdcbaxyzdd");
}

TEST(LzxStream, UncompressedBlockContinuesWithTheNextFramesFirstByte) {
    LiteralBlock lit("abcd");
    Bits f0, f1;
    PutUncompressed(f0, true, 1, 1, 1, Vec("01234"));  // 5 bytes, odd
    // Only 2 of them in the first frame: the frame's input stops there.
    f0.bytes.resize(f0.bytes.size() - 3);
    f1.Raw(Vec("234"));
    f1.Raw({0});  // pad byte
    lit.Header(f1, false, 2);
    lit.Text(f1, "ca");
    f1.Align();
    LzxTestDecoder dec(15);
    std::vector<uint8_t> a, b;
    ASSERT_EQ(dec.Frame(f0.bytes, 2, a), CODEC_OK);
    ASSERT_EQ(dec.Frame(f1.bytes, 5, b), CODEC_OK);
    EXPECT_EQ(Str(a) + Str(b), "01234ca");
}

TEST(LzxStream, MatchesMustEndWithinTheChunk) {
    // 'a' then slot 3 (2 bytes): fits a frame of 3, not one of 2; a block
    // of length 2 with the same symbols fails even in a frame of 3.
    Trees t = FourSymbols('a', 'b', MatchSymbol(3, 0), MatchSymbol(0, 0));
    auto build = [&](uint32_t blockLength) {
        Bits b;
        PutHeader(b, true, 0, LZX_BLOCK_VERBATIM, blockLength);
        PutTrees(b, t, Trees());
        PutSymbol(b, t, 'a');
        PutSymbol(b, t, MatchSymbol(3, 0));
        b.Align();
        return b.bytes;
    };
    std::vector<uint8_t> out;
    {
        LzxTestDecoder dec(15);
        ASSERT_EQ(dec.Frame(build(3), 3, out), CODEC_OK);
        EXPECT_EQ(Str(out), "aaa");
    }
    {
        LzxTestDecoder dec(15);
        EXPECT_EQ(dec.Frame(build(3), 2, out), CODEC_ERR_DATA);
    }
    {
        LzxTestDecoder dec(15);
        EXPECT_EQ(dec.Frame(build(2), 3, out), CODEC_ERR_DATA);
    }
}

TEST(LzxStream, RequestedLengthsZeroAndTooLarge) {
    LiteralBlock lit("abcd");
    Bits b;
    lit.Header(b, true, 4);
    lit.Text(b, "dcba");
    b.Align();
    LzxTestDecoder dec(15);
    std::vector<uint8_t> out;
    EXPECT_EQ(dec.Frame({}, 0, out), CODEC_OK);
    EXPECT_EQ(dec.state()->frameCounter, 1u);
    uint8_t buffer[8];
    uint32_t size = CODEC_MAX_BLOCK_SIZE + 1;
    EXPECT_EQ(LzxDecompress(dec.handle, b.bytes.data(), 4, buffer, &size),
              CODEC_ERR_BLOCK_TOO_LARGE);
    EXPECT_EQ(dec.state()->frameCounter, 1u);  // not counted, nothing read
    ASSERT_EQ(dec.Frame(b.bytes, 4, out), CODEC_OK);
    EXPECT_EQ(Str(out), "dcba");
}

TEST(LzxStream, TruncatedInputFails) {
    LiteralBlock lit("abcd");
    Bits b;
    lit.Header(b, true, 40);
    lit.Text(b, std::string(40, 'b'));
    b.Align();
    // Cut in the trees, and cut in the symbols.
    for (size_t keep : {size_t(20), b.bytes.size() - 6}) {
        LzxTestDecoder dec(15);
        std::vector<uint8_t> out, in(b.bytes.begin(), b.bytes.begin() + keep);
        EXPECT_EQ(dec.Frame(in, 40, out), CODEC_ERR_DATA) << keep;
    }
    LzxTestDecoder dec(15);
    std::vector<uint8_t> out;
    EXPECT_EQ(dec.Frame(b.bytes, 40, out), CODEC_OK);
}

TEST(LzxStream, FrameCrossingTheWindowEndIsRefused) {
    // A short frame first, then one that would run past the window end.
    Bits f0, f1;
    PutUncompressed(f0, true, 1, 1, 1, std::vector<uint8_t>(100, 'q'));
    PutUncompressed(f1, false, 1, 1, 1, std::vector<uint8_t>(32768, 'r'));
    LzxTestDecoder dec(15);
    std::vector<uint8_t> out;
    ASSERT_EQ(dec.Frame(f0.bytes, 100, out), CODEC_OK);
    EXPECT_EQ(dec.Frame(f1.bytes, 32768, out), CODEC_ERR_DATA);
    // What fits is fine.
    ASSERT_EQ(LzxReset(dec.handle), CODEC_OK);
    ASSERT_EQ(dec.Frame(f0.bytes, 100, out), CODEC_OK);
}

TEST(LzxStream, MirrorServesMatchesThatWrapAroundTheWindow) {
    // Fill the window, then write 8 new bytes at positions 0..7 and copy
    // 10 bytes from offset 12: the source starts 4 bytes before the window
    // end and runs on into the new bytes.
    std::vector<uint8_t> fill(32768);
    for (size_t i = 0; i < fill.size(); i++) fill[i] = static_cast<uint8_t>('A' + i % 26);
    Bits f0, f1;
    PutUncompressed(f0, true, 1, 1, 1, fill);
    PutUncompressed(f1, false, 12, 1, 1, Vec("01234567"));
    Trees t = FourSymbols('a', 'b', MatchSymbol(0, 7), MatchSymbol(0, 0));
    t.length[0] = t.length[1] = 1;
    t.Finish();
    PutHeader(f1, false, 0, LZX_BLOCK_VERBATIM, 10);
    PutTrees(f1, t, Trees());
    PutSymbol(f1, t, MatchSymbol(0, 7));
    PutLengthSymbol(f1, t, 1);  // 7 + 1 + 2 = 10 bytes
    f1.Align();
    LzxTestDecoder dec(15);
    std::vector<uint8_t> out;
    ASSERT_EQ(dec.Frame(f0.bytes, 32768, out), CODEC_OK);
    EXPECT_EQ(dec.state()->windowPosition, 0u);
    EXPECT_EQ(out, fill);  // copied from the window end
    ASSERT_EQ(dec.Frame(f1.bytes, 18, out), CODEC_OK);
    std::string expect = "01234567";
    expect += std::string(fill.end() - 4, fill.end()) + "012345";
    EXPECT_EQ(Str(out), expect);
    const LzxDecoder *d = dec.state();
    EXPECT_EQ(std::string(d->window + 32768, d->window + 32768 + 18), expect);
}

TEST(LzxStream, LongMatchThatWrapsAroundTheWindowAmidAFrame) {
    // Past the window's start, a match of 257 bytes from one byte before
    // the window end: the last window byte, then the frame's first 256
    // bytes read back through the mirror. The source ends where the
    // mirror does, the furthest any copy reads.
    std::vector<uint8_t> fill(32768);
    for (size_t i = 0; i < fill.size(); i++) fill[i] = static_cast<uint8_t>('A' + i % 26);
    Bits f0, f1;
    PutUncompressed(f0, true, 1, 1, 1, fill);
    const uint32_t slot = 16, at = 300, offset = at + 1;  // slot 16: base 256, 7 footer bits
    Trees t = FourSymbols('a', 'b', 'c', MatchSymbol(slot, 7));
    t.length[LZX_MAX_MATCH - LZX_MIN_MATCH - 7] = t.length[0] = 1;
    t.Finish();
    std::vector<uint8_t> expect(32768);
    for (uint32_t i = 0; i < at; i++) expect[i] = static_cast<uint8_t>('a' + i % 3);
    for (uint32_t i = 0; i < LZX_MAX_MATCH; i++) expect[at + i] = i == 0 ? fill.back() : expect[i - 1];
    for (uint32_t i = at + LZX_MAX_MATCH; i < expect.size(); i++)
        expect[i] = static_cast<uint8_t>('a' + i * 7 % 3);
    PutHeader(f1, false, 0, LZX_BLOCK_VERBATIM, 32768);
    PutTrees(f1, t, Trees());
    for (uint32_t i = 0; i < at; i++) PutSymbol(f1, t, expect[i]);
    PutSymbol(f1, t, MatchSymbol(slot, 7));
    PutLengthSymbol(f1, t, LZX_MAX_MATCH - LZX_MIN_MATCH - 7);
    f1.Put(offset - kLzxSlots.offsetBase[slot], 7);
    for (uint32_t i = at + LZX_MAX_MATCH; i < expect.size(); i++) PutSymbol(f1, t, expect[i]);
    f1.Align();
    for (uint8_t build : {LZX_BUILD_PORTABLE, LZX_BUILD_BMI2, LZX_BUILD_AVX512}) {
        SCOPED_TRACE(int(build));
        LzxTestDecoder dec(15);
        dec.state()->maxBuild = build;
        std::vector<uint8_t> out;
        ASSERT_EQ(dec.Frame(f0.bytes, 32768, out), CODEC_OK);
        ASSERT_EQ(dec.Frame(f1.bytes, 32768, out), CODEC_OK);
        EXPECT_EQ(out, expect);
        EXPECT_EQ(dec.state()->R0, offset);
    }
}

TEST(LzxTranslation, ValuesAroundTheTranslationSize) {
    const uint32_t T = 1000000;
    struct Case {
        uint32_t v, expect;
    } cases[] = {
        {0, uint32_t(-100)},                   // below T: v - c
        {5000, 4900},
        {T - 1, T - 101},
        {uint32_t(-50), uint32_t(-50) + T},    // -50 is not below -100: v + T
        {uint32_t(-100), uint32_t(-100) + T},  // -100 = -c: still v + T
        {uint32_t(-200), uint32_t(-200)},      // below -c: unchanged
        {T, T},                                // T itself: unchanged
    };
    for (const auto &c : cases) {
        // The 0xE8 at offset 4 of a frame whose first byte is stream byte 96.
        std::vector<uint8_t> buf(20, 0);
        buf[4] = 0xE8;
        std::memcpy(&buf[5], &c.v, 4);
        LzxUntranslateCalls(buf.data(), buf.data(), 20, 96, T);
        uint32_t got;
        std::memcpy(&got, &buf[5], 4);
        EXPECT_EQ(got, c.expect) << c.v;
    }
}

TEST(LzxTranslation, ScanLimitsAndSkips) {
    const uint32_t T = 1000;
    // 10 bytes or less: untouched. 11 bytes: offset 0 translated, 1 not.
    for (uint32_t n : {10u, 11u}) {
        std::vector<uint8_t> buf(n, 0);
        buf[0] = 0xE8;
        std::vector<uint8_t> before = buf;
        LzxUntranslateCalls(buf.data(), buf.data(), n, 5, T);  // c = 5: 0 becomes -5
        EXPECT_EQ(buf == before, n == 10) << n;
        std::vector<uint8_t> late(n, 0);
        late[1] = 0xE8;
        before = late;
        LzxUntranslateCalls(late.data(), late.data(), n, 5, T);
        EXPECT_EQ(late, before) << n;
    }
    // An 0xE8 inside the operand of a translated one is not looked at.
    std::vector<uint8_t> buf = {0xE8, 0xE8, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    LzxUntranslateCalls(buf.data(), buf.data(), 16, 10, 100 * T);
    uint32_t v;
    std::memcpy(&v, &buf[1], 4);
    EXPECT_EQ(v, 0x5E8u - 10);
    EXPECT_EQ(buf[5], 0);
}

TEST(LzxTranslation, DenseCallsAcrossScanSteps) {
    // Frames thick with 0xE8 bytes, of every length around the scan's
    // steps and of some around its runs of 1024 bytes, against the rule
    // applied byte by byte: look at each position before the last 10
    // bytes; at an 0xE8, translate the 4 bytes after it and skip them.
    // Both builds: the one chosen for this processor and the portable one.
    const uint32_t T = 30000;
    std::mt19937 rng(11);
    std::vector<uint32_t> lengths;
    for (uint32_t n = 11; n <= 140; n++) lengths.push_back(n);
    for (uint32_t n : {1033u, 1034u, 1035u, 1066u, 2100u, 32768u}) lengths.push_back(n);
    for (auto translate : {LzxUntranslateCalls, LzxUntranslateCallsPortable}) {
        for (uint32_t n : lengths) {
            std::vector<uint8_t> buf(n);
            // 0xE8, and bytes that make operands below T, near 2^32 and between.
            static const uint8_t pool[] = {0xE8, 0xE8, 0x00, 0x01, 0xFF};
            for (auto &b : buf) b = pool[rng() % 5];
            std::vector<uint8_t> expect = buf;
            const uint32_t position = rng() % 50000;
            for (uint32_t k = 0; k + LZX_TRANSLATION_TAIL < n; k++) {
                if (expect[k] != 0xE8) continue;
                uint32_t v;
                std::memcpy(&v, &expect[k + 1], 4);
                const uint32_t c = position + k;
                if (v < T) v -= c;
                else if ((uint64_t(1) << 32) - v <= c) v += T;
                std::memcpy(&expect[k + 1], &v, 4);
                k += 4;
            }
            const std::vector<uint8_t> source = buf;   // looked at there, rewritten in buf
            translate(source.data(), buf.data(), n, position, T);
            EXPECT_EQ(buf, expect) << n << (translate == LzxUntranslateCalls ? " chosen" : " portable");
        }
    }
}

namespace {

// An uncompressed stream of `frames` frames of 16 bytes with translation
// size T, each frame starting with E8 00 00 00 00.
void PutTranslatedFrames(std::vector<Bits> &f, uint32_t frames, uint32_t T) {
    std::vector<uint8_t> frame(16, 0x90);
    std::memset(frame.data(), 0, 5);
    frame[0] = 0xE8;
    f.resize(frames);
    PutHeader(f[0], true, T, LZX_BLOCK_UNCOMPRESSED, 16 * frames);
    f[0].PadUncompressed();
    f[0].U32(1), f[0].U32(1), f[0].U32(1);
    for (uint32_t i = 0; i < frames; i++) f[i].Raw(frame);
}

}  // namespace

TEST(LzxTranslation, PositionsRunAcrossFramesAndStopAfter32768Frames) {
    const uint32_t T = 1 << 24;
    std::vector<Bits> f;
    PutTranslatedFrames(f, 32769, T);
    LzxTestDecoder dec(15);
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < 32769; i++) {
        ASSERT_EQ(dec.Frame(f[i].bytes, 16, out), CODEC_OK) << i;
        uint32_t v;
        std::memcpy(&v, &out[1], 4);
        // v = 0 is below T: it becomes -c, c = 16 i. The 32769th frame is
        // not translated.
        uint32_t expect = i < 32768 ? 0u - 16 * i : 0;
        if (v != expect) FAIL() << "frame " << i << ": " << v;
    }
}

TEST(LzxTranslation, WindowKeepsTheUntranslatedBytes) {
    // Frame 1: E8 + 4 zero bytes and filler; frame 2 copies those 16
    // bytes with a match at offset 16: both frames translate their own
    // copy with their own positions.
    const uint32_t T = 1 << 20;
    std::vector<uint8_t> first(16, 0x90);
    std::memset(first.data(), 0, 5);
    first[0] = 0xE8;
    Bits f0, f1;
    PutHeader(f0, true, T, LZX_BLOCK_UNCOMPRESSED, 16);
    f0.PadUncompressed();
    f0.U32(16), f0.U32(1), f0.U32(1);
    f0.Raw(first);
    Trees t = FourSymbols('a', 'b', MatchSymbol(0, 7), MatchSymbol(0, 0));
    t.length[5] = t.length[6] = 1;
    t.Finish();
    PutHeader(f1, false, 0, LZX_BLOCK_VERBATIM, 16);
    PutTrees(f1, t, Trees());
    PutSymbol(f1, t, MatchSymbol(0, 7));
    PutLengthSymbol(f1, t, 5);  // 16 bytes
    f1.Align();
    LzxTestDecoder dec(15);
    std::vector<uint8_t> a, b;
    ASSERT_EQ(dec.Frame(f0.bytes, 16, a), CODEC_OK);
    ASSERT_EQ(dec.Frame(f1.bytes, 16, b), CODEC_OK);
    uint32_t va, vb;
    std::memcpy(&va, &a[1], 4);
    std::memcpy(&vb, &b[1], 4);
    EXPECT_EQ(va, 0u);
    EXPECT_EQ(vb, 0u - 16);
    EXPECT_EQ(dec.state()->window[17], 0);  // the window copy is as decoded
}

TEST(LzxStream, RepeatedOffsetsFromAnUncompressedHeaderAreTakenModuloTheWindow) {
    // Offsets of 0 and beyond the window, as a damaged header may give
    // them, copy from inside the window instead of outside it.
    for (uint32_t r0 : {0u, 32768u + 3, 0x80000000u, 0xFFFFFFFFu}) {
        Bits b;
        PutUncompressed(b, true, r0, 1, 1, Vec("abcdefgh"));
        Trees t = FourSymbols('a', 'b', MatchSymbol(0, 7), MatchSymbol(0, 0));
        t.length[0] = t.length[248] = 1;
        t.Finish();
        PutHeader(b, false, 0, LZX_BLOCK_VERBATIM, 257);
        PutTrees(b, t, Trees());
        PutSymbol(b, t, MatchSymbol(0, 7));
        PutLengthSymbol(b, t, 248);
        b.Align();
        LzxTestDecoder dec(15);
        std::vector<uint8_t> out;
        ASSERT_EQ(dec.Frame(b.bytes, 265, out), CODEC_OK) << r0;
        uint32_t from = (8 - r0) & 32767;
        if (from < 8) {
            EXPECT_EQ(out[8], out[from]) << r0;
        }
    }
}

TEST(LzxCreate, OtherBlockSizes) {
    // Block sizes above the largest settle to it, so a frame never needs
    // more than the smallest window; below it they are taken as they come.
    Bits b;
    PutUncompressed(b, true, 1, 1, 1, std::vector<uint8_t>(40000, 'w'));
    LzxTestDecoder big(15, 65536);
    std::vector<uint8_t> out;
    EXPECT_EQ(big.Frame(b.bytes, 40000, out), CODEC_ERR_BLOCK_TOO_LARGE);
    ASSERT_EQ(big.Frame(b.bytes, 32768, out), CODEC_OK);
    EXPECT_EQ(out, std::vector<uint8_t>(32768, 'w'));
    LzxTestDecoder small(15, 100);
    EXPECT_EQ(small.Frame(b.bytes, 101, out), CODEC_ERR_BLOCK_TOO_LARGE);
    ASSERT_EQ(small.Frame(b.bytes, 100, out), CODEC_OK);
}
