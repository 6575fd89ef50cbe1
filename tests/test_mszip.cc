// MSZIP decoder: the codec operations, the format's edge cases with
// hand-made streams, and agreement with the literal reference decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "codecs/mszip/mszip.h"
#include "codecs/mszip/mszip_internal.h"
#include "tests/support/codec_fixtures.h"
#include "tests/test_mszip_support.h"

using namespace mszipt;

namespace {

int allocations = 0;
int failAt = 0;   // the failAt-th allocation from now fails (0: none)
void *CountingAlloc(uint32_t size) {
    if (failAt && --failAt == 0) return nullptr;
    allocations++;
    return std::malloc(size);
}
void CountingFree(void *p) {
    allocations--;
    std::free(p);
}

struct Codec {
    CodecHandle handle = nullptr;
    uint32_t blockSize = 32768;
    std::vector<uint8_t> window = std::vector<uint8_t>(32768, 0);
    explicit Codec(uint32_t size = 32768) {
        uint32_t bound;
        blockSize = size;
        EXPECT_EQ(MszipCreate(&blockSize, 0, TestAlloc, TestFree, &bound, &handle), CODEC_OK);
    }
    ~Codec() { MszipDestroy(handle); }
    int Run(const std::vector<uint8_t> &data, uint32_t *count, uint32_t outputCount = 32768) {
        *count = outputCount;
        return MszipDecompress(handle, data.data(), uint32_t(data.size()), window.data(), count);
    }
};

// Runs the stream through both decoders and checks that they agree; returns
// our status and count.
int Both(Pair &pair, const std::vector<uint8_t> &data, uint32_t *count, uint32_t outputCount = 32768) {
    PairResult r = pair.Run(data.data(), uint32_t(data.size()), outputCount);
    EXPECT_EQ(r.ours, r.ref);
    if (r.ours == CODEC_OK && r.ref == 0) {
        EXPECT_EQ(r.oursCount, r.refCount);
    }
    EXPECT_TRUE(pair.Same());
    *count = r.oursCount;
    return r.ours;
}

}  // namespace

// ---- codec interface -------------------------------------------------------

TEST(MszipCodec, SizeQuery) {
    uint32_t size = 0, bound = 0;
    EXPECT_EQ(MszipCreate(&size, 0, nullptr, nullptr, &bound, nullptr), CODEC_OK);
    EXPECT_EQ(size, 32768u);
    EXPECT_EQ(bound, 32780u);
    size = 40000;
    EXPECT_EQ(MszipCreate(&size, 0, nullptr, nullptr, &bound, nullptr), CODEC_OK);
    EXPECT_EQ(size, 32768u);
    EXPECT_EQ(bound, 32780u);
    size = 1000;
    EXPECT_EQ(MszipCreate(&size, 0, nullptr, nullptr, &bound, nullptr), CODEC_OK);
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(bound, 1012u);
    size = 32768;
    EXPECT_EQ(MszipCreate(&size, 0, nullptr, nullptr, &bound, nullptr), CODEC_OK);
    EXPECT_EQ(bound, 32780u);
}

TEST(MszipCodec, CreateDestroyAndAllocationFailures) {
    uint32_t size = 32768, bound;
    CodecHandle h = reinterpret_cast<CodecHandle>(1);
    allocations = 0;
    failAt = 1;
    EXPECT_EQ(MszipCreate(&size, 0, CountingAlloc, CountingFree, &bound, &h), CODEC_ERR_NO_MEMORY);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(allocations, 0);
    failAt = 2;
    EXPECT_EQ(MszipCreate(&size, 0, CountingAlloc, CountingFree, &bound, &h), CODEC_ERR_NO_MEMORY);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(allocations, 0);
    failAt = 0;
    ASSERT_EQ(MszipCreate(&size, 0, CountingAlloc, CountingFree, &bound, &h), CODEC_OK);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(allocations, 2);
    EXPECT_EQ(*static_cast<uint32_t *>(h), CODEC_TAG_MSZIP);
    EXPECT_EQ(MszipReset(h), CODEC_OK);
    EXPECT_EQ(MszipDestroy(h), CODEC_OK);
    EXPECT_EQ(allocations, 0);
}

TEST(MszipCodec, WrongTag) {
    uint32_t fake[16] = {CODEC_TAG_LZX};
    uint8_t in[4] = {'C', 'K', 3, 0}, out[16];
    uint32_t count = 16;
    EXPECT_EQ(MszipDecompress(fake, in, 4, out, &count), CODEC_ERR_BAD_HANDLE);
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(MszipReset(fake), CODEC_ERR_BAD_HANDLE);
    EXPECT_EQ(MszipDestroy(fake), CODEC_ERR_BAD_HANDLE);
    EXPECT_EQ(fake[0], CODEC_TAG_LZX);
}

TEST(MszipCodec, TooLargeAndMissingSignature) {
    Codec c;
    uint32_t count;
    std::vector<uint8_t> big(32768 + 13, 0);
    big[0] = 'C', big[1] = 'K';
    EXPECT_EQ(c.Run(big, &count), CODEC_ERR_BLOCK_TOO_LARGE);
    // block size + 12: accepted for decoding (a final stored block of 32768 bytes + 5 + 2 fits).
    std::vector<uint8_t> ok{'C', 'K', 0x01, 0x00, 0x80, 0xFF, 0x7F};
    ok.resize(ok.size() + 32768, 7);
    ok.resize(32768 + 12, 0);
    EXPECT_EQ(c.Run(ok, &count), CODEC_OK);
    EXPECT_EQ(count, 32768u);
    EXPECT_EQ(c.Run({'C'}, &count), CODEC_ERR_DATA);
    EXPECT_EQ(c.Run({}, &count), CODEC_ERR_DATA);
    EXPECT_EQ(c.Run({'C', 'J', 0x03, 0x00}, &count), CODEC_ERR_DATA);
    // "CK" alone: zero bits are a stored block with LEN 0 and NLEN 0.
    EXPECT_EQ(c.Run({'C', 'K'}, &count), CODEC_ERR_DATA);
    Codec small(1000);
    std::vector<uint8_t> s(1000 + 13, 0);
    s[0] = 'C', s[1] = 'K';
    EXPECT_EQ(small.Run(s, &count), CODEC_ERR_BLOCK_TOO_LARGE);
}

TEST(MszipCodec, OutputLimit) {
    // A final fixed block of 5000 bytes: "ab" and matches at distance 2.
    BitWriter w;
    Coder c = FixedBlock(w, true);
    c.Literal('a');
    c.Literal('b');
    for (int i = 0; i < 19; i++) c.Match(258, 2);
    c.Match(96, 2);
    c.End();
    std::vector<uint8_t> in = w.Finish();
    std::vector<uint8_t> expect(5000);
    for (int i = 0; i < 5000; i++) expect[i] = "ab"[i % 2];
    // A block ends when the window of the block size is full.
    Codec small(1000);
    uint32_t count;
    EXPECT_EQ(small.Run(in, &count, 1000), CODEC_OK);
    EXPECT_EQ(count, 1000u);
    EXPECT_TRUE(std::equal(expect.begin(), expect.begin() + 1000, small.window.begin()));
    EXPECT_EQ(small.window[1000], 0);
    EXPECT_EQ(small.Run(in, &count, 1001), CODEC_ERR_BLOCK_TOO_LARGE);
    // More than the block is to yield is an error, fewer is reported.
    Codec d;
    for (uint32_t asked : {0u, 301u, 4999u}) {
        EXPECT_EQ(d.Run(in, &count, asked), CODEC_ERR_DATA) << asked;
        EXPECT_EQ(count, asked);
    }
    EXPECT_EQ(d.Run(in, &count, 5000), CODEC_OK);
    EXPECT_EQ(count, 5000u);
    EXPECT_EQ(d.Run(in, &count), CODEC_OK);
    EXPECT_EQ(count, 5000u);
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), d.window.begin()));
}

// ---- edge cases of the format ------------------------------------------------

TEST(MszipEdge, ExactlyFullBlockWithoutEndOfBlock) {
    // 'a', then matches at distance 1 up to exactly 32768 bytes, no
    // end-of-block code, BFINAL clear, followed by an invalid symbol.
    for (int tail = 0; tail < 3; tail++) {
        BitWriter w;
        Coder c = FixedBlock(w, false);
        c.Literal('a');
        for (int i = 0; i < 126; i++) c.Match(258, 1);
        c.Match(256, 1);
        c.Match(3, 1);
        if (tail == 1) c.Symbol(286);
        if (tail == 2) w.Put(0xFFFF, 16);
        Pair p;
        uint32_t count;
        EXPECT_EQ(Both(p, w.Finish(), &count), CODEC_OK);
        EXPECT_EQ(count, 32768u);
        EXPECT_EQ(std::count(p.windowOurs.begin(), p.windowOurs.end(), 'a'), 32768);
    }
    // The same with literals ending exactly at the limit inside a stored run.
    BitWriter w;
    w.Put(0, 1);
    w.Put(0, 2);
    w.Align();
    w.Put(40000, 16);
    w.Put(40000 ^ 0xFFFF, 16);
    std::vector<uint8_t> s = w.Finish();
    std::vector<uint8_t> body = FixtureRandom(32770 - s.size() + 2, 9);   // fewer bytes than LEN: error
    s.insert(s.end(), body.begin(), body.end());
    Pair p;
    uint32_t count;
    EXPECT_EQ(Both(p, s, &count), CODEC_ERR_DATA);
}

TEST(MszipEdge, LastBlockShorter) {
    BitWriter w;
    Coder c = FixedBlock(w, true);
    for (char ch : std::string("hello, hello, hello")) c.Literal(uint8_t(ch));
    c.Match(10, 7);
    c.End();
    Pair p;
    uint32_t count;
    EXPECT_EQ(Both(p, w.Finish(), &count), CODEC_OK);
    EXPECT_EQ(count, 29u);
    EXPECT_EQ(std::string(p.windowOurs.begin(), p.windowOurs.begin() + 29), "hello, hello, hello, hello, h");
}

TEST(MszipEdge, StoredThenFixedAndStoredLenZero) {
    BitWriter w;
    w.Put(0, 1);   // stored, LEN 0, not final
    w.Put(0, 2);
    w.Align();
    w.Put(0, 16);
    w.Put(0xFFFF, 16);
    w.Put(0, 1);   // stored "abc"
    w.Put(0, 2);
    w.Align();
    w.Put(3, 16);
    w.Put(3 ^ 0xFFFF, 16);
    for (char ch : std::string("abc")) w.PutByte(uint8_t(ch));
    Coder c = FixedBlock(w, true);   // final fixed: "d" + match
    c.Literal('d');
    c.Match(8, 4);
    c.End();
    Pair p;
    uint32_t count;
    EXPECT_EQ(Both(p, w.Finish(), &count), CODEC_OK);
    EXPECT_EQ(count, 12u);
    EXPECT_EQ(std::string(p.windowOurs.begin(), p.windowOurs.begin() + 12), "abcdabcdabcd");
}

TEST(MszipEdge, StoredErrors) {
    Pair p;
    uint32_t count;
    // NLEN not the complement.
    EXPECT_EQ(Both(p, {'C', 'K', 0x01, 0x03, 0x00, 0xFC, 0xFE, 'a', 'b', 'c'}, &count), CODEC_ERR_DATA);
    // LEN beyond the input.
    EXPECT_EQ(Both(p, {'C', 'K', 0x01, 0x04, 0x00, 0xFB, 0xFF, 'a', 'b', 'c'}, &count), CODEC_ERR_DATA);
    // LEN exactly the input.
    EXPECT_EQ(Both(p, {'C', 'K', 0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, &count), CODEC_OK);
    EXPECT_EQ(count, 3u);
    // Block type 3.
    EXPECT_EQ(Both(p, {'C', 'K', 0x07, 0x00}, &count), CODEC_ERR_DATA);
    // Stored header cut inside LEN/NLEN.
    EXPECT_EQ(Both(p, {'C', 'K', 0x01, 0x00, 0x00, 0xFF}, &count), CODEC_ERR_DATA);
}

TEST(MszipEdge, HistoryAcrossBlocks) {
    std::vector<uint8_t> first = FixtureRandom(32768, 2);
    Pair p;
    uint32_t count;
    // Block 1: stored, 32768 bytes, ending at the limit without BFINAL.
    BitWriter w1;
    w1.Put(0, 1);
    w1.Put(0, 2);
    w1.Align();
    w1.Put(32768, 16);
    w1.Put(32768 ^ 0xFFFF, 16);
    std::vector<uint8_t> b1 = w1.Finish();
    b1.insert(b1.end(), first.begin(), first.end());
    ASSERT_EQ(Both(p, b1, &count), CODEC_OK);
    ASSERT_EQ(count, 32768u);

    // Block 2: distance 32768 at its first byte, then five literals and a
    // match that starts in the previous block and runs into this one.
    BitWriter w2;
    Coder c = FixedBlock(w2, true);
    c.Match(10, 32768);
    for (int i = 0; i < 5; i++) c.Literal(uint8_t('0' + i));
    c.Match(40, 20);   // at position 15: 5 bytes from the previous block, then this one
    c.Match(258, 32768);
    c.Match(100, 32000);
    c.End();
    ASSERT_EQ(Both(p, w2.Finish(), &count), CODEC_OK);
    // Expected: the folder's stream, previous block then this one.
    std::vector<uint8_t> stream = first;
    auto match = [&](size_t len, size_t dist) {
        for (size_t i = 0; i < len; i++) stream.push_back(stream[stream.size() - dist]);
    };
    match(10, 32768);
    for (int i = 0; i < 5; i++) stream.push_back(uint8_t('0' + i));
    match(40, 20);
    match(258, 32768);
    match(100, 32000);
    ASSERT_EQ(count, stream.size() - 32768);
    EXPECT_TRUE(std::equal(stream.begin() + 32768, stream.end(), p.windowOurs.begin()));
    // Beyond the cursor the previous block is untouched.
    EXPECT_TRUE(std::equal(first.begin() + count, first.end(), p.windowOurs.begin() + count));
}

TEST(MszipEdge, CutShortReadsZeroBits) {
    Pair p;
    uint32_t count;
    // A non-final fixed block cut short: seven zero bits end it, then the
    // all-zero header is a stored block whose LEN 0 / NLEN 0 fail.
    BitWriter w;
    Coder c = FixedBlock(w, false);
    c.Literal('x');
    c.Literal('y');
    EXPECT_EQ(Both(p, w.Finish(), &count), CODEC_ERR_DATA);
    // The same block final: the zero bits are its end-of-block code.
    BitWriter f;
    Coder cf = FixedBlock(f, true);
    cf.Literal('x');
    cf.Literal('y');
    EXPECT_EQ(Both(p, f.Finish(), &count), CODEC_OK);
    EXPECT_EQ(count, 2u);
}

TEST(MszipEdge, FixedInvalidSymbols) {
    for (int which = 0; which < 4; which++) {
        BitWriter w;
        Coder c = FixedBlock(w, true);
        c.Literal('q');
        if (which < 2) {
            c.Symbol(286 + which);
        } else {
            c.Symbol(257);   // length 3
            c.DistanceSymbol(30 + (which - 2));
        }
        c.End();
        Pair p;
        uint32_t count;
        EXPECT_EQ(Both(p, w.Finish(), &count), CODEC_ERR_DATA) << which;
    }
}

TEST(MszipEdge, HlitHdistOutOfRange) {
    for (int field = 0; field < 4; field++) {
        BitWriter w;
        w.Put(1, 1);
        w.Put(2, 2);
        w.Put(field < 2 ? 30 + field : 0, 5);
        w.Put(field >= 2 ? 30 + (field - 2) : 0, 5);
        w.Put(15, 4);
        for (int i = 0; i < 19; i++) w.Put(i >= 3 ? 4 : 0, 3);
        for (int i = 0; i < 400; i++) w.Put(0, 4);
        Pair p;
        uint32_t count;
        EXPECT_EQ(Both(p, w.Finish(), &count), CODEC_ERR_DATA) << field;
    }
    // Fields 29 (286 codes) and 29 (30 codes) are fine.
    std::vector<uint8_t> lit(286, 0), dist(30, 0);
    lit['A'] = 1;
    lit[256] = 1;
    dist[0] = 1;
    dist[29] = 1;
    BitWriter w;
    DynamicHeader(w, true, lit, dist);
    Coder c(w, lit, dist);
    c.Literal('A');
    c.End();
    Pair p;
    uint32_t count;
    EXPECT_EQ(Both(p, w.Finish(), &count), CODEC_OK);
    EXPECT_EQ(count, 1u);
}

TEST(MszipEdge, CodeLengthRepeats) {
    // Symbol 16 first repeats length 0; a repeat past HLIT + HDIST fails,
    // one reaching it exactly is fine.
    auto make = [](int overshoot) {
        BitWriter w;
        w.Put(1, 1);
        w.Put(2, 2);
        w.Put(0, 5);   // HLIT 257
        w.Put(0, 5);   // HDIST 1
        w.Put(15, 4);
        // Code-length code: 16, 18 and 1 get two bits, 0 gets two bits.
        // Symbols: 0 -> len 2, 1 -> len 2, 16 -> len 2, 18 -> len 2.
        static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        for (int i = 0; i < 19; i++) {
            int s = order[i];
            w.Put((s == 0 || s == 1 || s == 16 || s == 18) ? 2 : 0, 3);
        }
        // Canonical 2-bit codes: 0 -> 00, 1 -> 01, 16 -> 10, 18 -> 11.
        w.PutCode(2, 2);   // 16 first: repeat previous (0) 3 times
        w.Put(0, 2);
        // lengths 3..: 62 zeros, then 'A' (65) = 1
        w.PutCode(3, 2);
        w.Put(62 - 11, 7);
        w.PutCode(1, 2);   // length 1 for symbol 65
        // 66..255: 190 zeros
        w.PutCode(3, 2);
        w.Put(138 - 11, 7);
        w.PutCode(3, 2);
        w.Put(52 - 11, 7);
        w.PutCode(1, 2);   // 256: length 1
        // The distance length (one): a repeat of 3 zeros would overshoot by 2.
        if (overshoot) {
            w.PutCode(2, 2);   // 16: repeat previous (1) 3 times: 2 past the end
            w.Put(0, 2);
        } else {
            w.PutCode(0, 2);   // distance code 0: length 0 (empty distance code)
        }
        Coder c(w, [] {
            std::vector<uint8_t> l(257, 0);
            l['A'] = 1;
            l[256] = 1;
            return l;
        }(), std::vector<uint8_t>(1, 0));
        c.Literal('A');
        c.Literal('A');
        c.End();
        return w.Finish();
    };
    Pair p;
    uint32_t count;
    EXPECT_EQ(Both(p, make(0), &count), CODEC_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Both(p, make(1), &count), CODEC_ERR_DATA);
}

TEST(MszipEdge, EmptyAndSingleCodes) {
    Pair p;
    uint32_t count;
    std::vector<uint8_t> lit(257, 0), dist(1, 0);
    lit['z'] = 1;
    lit[256] = 1;
    // Empty distance code: literals only decode.
    {
        BitWriter w;
        DynamicHeader(w, true, lit, dist);
        Coder c(w, lit, dist);
        c.Literal('z');
        c.End();
        EXPECT_EQ(Both(p, w.Finish(), &count), CODEC_OK);
        EXPECT_EQ(count, 1u);
    }
    // Empty distance code and a length symbol: data error.
    {
        std::vector<uint8_t> l2(258, 0);
        l2['z'] = 1;
        l2[256] = 2;
        l2[257] = 2;
        BitWriter w;
        DynamicHeader(w, true, l2, dist);
        Coder c(w, l2, dist);
        c.Literal('z');
        c.Symbol(257);
        w.Put(0, 8);
        EXPECT_EQ(Both(p, w.Finish(), &count), CODEC_ERR_DATA);
    }
    // A single one-bit distance code: its pattern decodes, the spare fails.
    for (int spare = 0; spare < 2; spare++) {
        std::vector<uint8_t> l2(258, 0), d2(5, 0);
        l2['z'] = 1;
        l2[256] = 2;
        l2[257] = 2;
        d2[4] = 1;   // distance 5 or 6
        BitWriter w;
        DynamicHeader(w, true, l2, d2);
        Coder c(w, l2, d2);
        for (int i = 0; i < 6; i++) c.Literal('z');
        c.Symbol(257);
        w.Put(spare, 1);   // code 0 is distance symbol 4; 1 is the spare pattern
        w.Put(1, 1);       // extra bit
        c.End();
        EXPECT_EQ(Both(p, w.Finish(), &count), spare ? CODEC_ERR_DATA : CODEC_OK);
        if (!spare) {
            EXPECT_EQ(count, 9u);
        }
    }
    // A literal/length code of a single one-bit code: decodes its symbol for
    // every 0 bit, fails on a 1 bit; zero bits past the end fill the output.
    {
        std::vector<uint8_t> l1(257, 0);
        l1['m'] = 1;
        BitWriter w;
        DynamicHeader(w, true, l1, dist);
        w.Put(0, 5);
        EXPECT_EQ(Both(p, w.Finish(), &count), CODEC_OK);
        EXPECT_EQ(count, 32768u);
        BitWriter v;
        DynamicHeader(v, true, l1, dist);
        v.Put(0, 5);
        v.Put(1, 1);
        EXPECT_EQ(Both(p, v.Finish(), &count, 5000), CODEC_ERR_DATA);
    }
    // Incomplete (longest length 2) and over-subscribed literal/length codes.
    {
        std::vector<uint8_t> l2(257, 0);
        l2['a'] = 2;
        l2[256] = 1;
        BitWriter w;
        DynamicHeader(w, true, l2, dist);
        w.Put(0, 8);
        EXPECT_EQ(Both(p, w.Finish(), &count), CODEC_ERR_DATA);
        l2['b'] = 2;
        l2['c'] = 2;
        BitWriter v;
        DynamicHeader(v, true, l2, dist);
        v.Put(0, 8);
        EXPECT_EQ(Both(p, v.Finish(), &count), CODEC_ERR_DATA);
    }
    // An empty literal/length code (every length 0) fails at its first symbol.
    {
        std::vector<uint8_t> l0(257, 0);
        BitWriter w;
        DynamicHeader(w, true, l0, dist);
        w.Put(0, 8);
        EXPECT_EQ(Both(p, w.Finish(), &count), CODEC_ERR_DATA);
    }
}

TEST(MszipEdge, OneCodeCodeLengthCode) {
    // The code-length code has a single one-bit code (symbol 0): every 0 bit
    // is length 0, the spare pattern (a 1 bit) is rejected. All-zero
    // lengths then leave an empty literal/length code, which fails at its
    // first symbol; so both streams fail, one in the header, one after it.
    for (int spare = 0; spare < 2; spare++) {
        BitWriter w;
        w.Put(1, 1);
        w.Put(2, 2);
        w.Put(0, 5);
        w.Put(0, 5);
        w.Put(0, 4);   // HCLEN 4: 16, 17, 18, 0
        w.Put(0, 3);
        w.Put(0, 3);
        w.Put(0, 3);
        w.Put(1, 3);   // symbol 0: length 1
        for (int i = 0; i < 258; i++) w.Put(i == 100 && spare ? 1 : 0, 1);
        Pair p;
        uint32_t count;
        EXPECT_EQ(Both(p, w.Finish(), &count), CODEC_ERR_DATA);
    }
    // An empty code-length code fails.
    BitWriter w;
    w.Put(1, 1);
    w.Put(2, 2);
    w.Put(0, 14);
    w.Put(0, 12);
    Pair p;
    uint32_t count;
    EXPECT_EQ(Both(p, w.Finish(), &count), CODEC_ERR_DATA);
}

// ---- our table check against the classic builder -------------------------

namespace {

// A random complete code of n symbols with lengths up to 15, built by
// splitting leaves of a random tree.
std::vector<uint8_t> RandomCompleteCode(std::mt19937 &rng, unsigned n, unsigned symbols) {
    std::vector<uint8_t> lens{1, 1};
    while (lens.size() < n) {
        size_t i = rng() % lens.size();
        if (lens[i] >= 15) {
            bool any = false;
            for (auto l : lens) any |= l < 15;
            if (!any) break;
            continue;
        }
        lens[i]++;
        lens.push_back(lens[i]);
    }
    std::vector<uint8_t> out(symbols, 0);
    std::vector<unsigned> pos(symbols);
    for (unsigned i = 0; i < symbols; i++) pos[i] = i;
    std::shuffle(pos.begin(), pos.end(), rng);
    for (size_t i = 0; i < lens.size() && i < symbols; i++) out[pos[i]] = lens[i];
    return out;
}

int ClassicResult(const std::vector<uint8_t> &lens, unsigned root, unsigned slots) {
    std::vector<unsigned> l(lens.begin(), lens.end());
    static mszipref::Entry area[1100];
    int width = int(root);
    return mszipref::BuildTable(l.data(), unsigned(l.size()), 288, nullptr, nullptr, area, slots, &width);
}

}  // namespace

TEST(MszipTables, CheckCodeMatchesClassicBuilder) {
    std::mt19937 rng(12345);
    int outOfSpace[2] = {0, 0};
    for (int iter = 0; iter < 60000; iter++) {
        const bool dist = iter & 1;
        const unsigned symbols = dist ? 30 : 286;
        const unsigned n = 2 + rng() % (symbols - 1);
        std::vector<uint8_t> lens = RandomCompleteCode(rng, n, symbols);
        // Now and then disturb the code.
        if (rng() % 4 == 0) lens[rng() % symbols] = uint8_t(rng() % 16);
        const unsigned root = dist ? 6 : 9, slots = dist ? 200 : 900;
        const int classic = ClassicResult(lens, root, slots);
        const mszip::CodeCheck ours = mszip::CheckCode(lens.data(), symbols, root, slots);
        const bool classicOk = classic == 0;
        const bool oursOk = ours != mszip::CODE_BAD;
        ASSERT_EQ(classicOk, oursOk) << "iteration " << iter << " classic result " << classic;
        if (classic == 3) outOfSpace[dist]++;
        // Every complete code fits our own tables, also those that overflow
        // the classic area.
        if (mszip::CheckCode(lens.data(), symbols, 15, 100000) == mszip::CODE_OK) {
            static uint32_t table[mszip::LITLEN_ENOUGH];
            static uint32_t templates[288] = {0};
            ASSERT_TRUE(mszip::BuildTable(table, dist ? mszip::DIST_ENOUGH : mszip::LITLEN_ENOUGH,
                                          dist ? mszip::DIST_ROOT : mszip::LITLEN_ROOT, lens.data(), symbols,
                                          templates))
                << "iteration " << iter;
        }
    }
    // Complete distance codes can overflow the 200-slot area.
    EXPECT_GT(outOfSpace[1], 0);
    std::printf("out-of-space codes seen: literal/length %d, distance %d\n", outOfSpace[0], outOfSpace[1]);
}

// ---- zlib streams ------------------------------------------------------------

namespace {

std::vector<uint8_t> VariedData(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    v.reserve(n);
    static const char *words[] = {"cabinet", "folder", "block", "deflate", "window", "the", "of",
                                  "and", "MSZIP", "Quantum", "LZX", "history", "\n", ", ", ". "};
    while (v.size() < n) {
        switch (rng() % 6) {
        case 0:   // text
            for (int i = 0; i < 200; i++) {
                const char *w = words[rng() % 15];
                v.insert(v.end(), w, w + std::strlen(w));
                v.push_back(' ');
            }
            break;
        case 1:   // random bytes
            for (int i = 0; i < 3000; i++) v.push_back(uint8_t(rng()));
            break;
        case 2:   // runs
            for (int i = 0; i < 20; i++) v.insert(v.end(), 1 + rng() % 300, uint8_t(rng() % 4));
            break;
        case 3: {   // a short period repeated
            int period = 2 + rng() % 7, len = 100 + rng() % 2000;
            size_t start = v.size();
            for (int i = 0; i < period; i++) v.push_back(uint8_t(rng()));
            for (int i = period; i < len; i++) v.push_back(v[start + i - period]);
            break;
        }
        case 4: {   // copy of something far back
            if (v.size() > 40000) {
                size_t from = v.size() - 20000 - rng() % 20000;
                size_t len = 500 + rng() % 5000;
                for (size_t i = 0; i < len; i++) v.push_back(v[from + i]);
            }
            break;
        }
        default:   // small alphabet noise
            for (int i = 0; i < 2000; i++) v.push_back(uint8_t('a' + rng() % 5));
        }
    }
    v.resize(n);
    return v;
}

void DecodeFolder(const std::vector<std::vector<uint8_t>> &blocks, const std::vector<uint8_t> &data,
                  const std::string &what) {
    Pair p;
    size_t pos = 0;
    for (size_t b = 0; b < blocks.size(); b++) {
        const bool reference = b < 3;   // the slow reference on the first blocks only
        uint32_t count = 32768;
        int status;
        if (reference) {
            PairResult r = p.Run(blocks[b].data(), uint32_t(blocks[b].size()));
            ASSERT_EQ(r.ref, 0) << what << " block " << b;
            ASSERT_EQ(r.refCount, r.oursCount) << what << " block " << b;
            ASSERT_TRUE(p.Same()) << what << " block " << b;
            status = r.ours;
            count = r.oursCount;
        } else {
            status = MszipDecompress(p.handle, blocks[b].data(), uint32_t(blocks[b].size()), p.windowOurs.data(),
                                     &count);
        }
        ASSERT_EQ(status, CODEC_OK) << what << " block " << b;
        const size_t n = std::min<size_t>(32768, data.size() - pos);
        ASSERT_EQ(count, n) << what << " block " << b;
        ASSERT_EQ(0, std::memcmp(p.windowOurs.data(), data.data() + pos, n)) << what << " block " << b;
        pos += n;
    }
}

}  // namespace

TEST(MszipZlib, LevelsAndStrategies) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
    inputs.push_back({"varied", VariedData(400000, 7)});
    inputs.push_back({"zeros", std::vector<uint8_t>(100000, 0)});
    inputs.push_back({"random", FixtureRandom(100000, 3)});
    std::vector<uint8_t> self = FixtureReadFile("/proc/self/exe", 300000);
    if (!self.empty()) inputs.push_back({"binary", self});
    std::vector<uint8_t> source = FixtureReadFile(CABIN_SOURCE_DIR "/codecs/mszip/mszip.cc", 300000);
    std::vector<uint8_t> more = FixtureReadFile(CABIN_SOURCE_DIR "/tests/test_mszip.cc", 300000);
    source.insert(source.end(), more.begin(), more.end());
    inputs.push_back({"text", source});
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    const char *names[] = {"default", "filtered", "huffman", "rle", "fixed"};
    for (const auto &[name, data] : inputs) {
        for (int level = 0; level <= 9; level++) {
            for (int s = 0; s < 5; s++) {
                auto blocks = ZlibFolder(data, level, strategies[s]);
                std::string what = name + " level " + std::to_string(level) + " " + names[s];
                // Whole folder through our decoder, the first blocks also
                // through the reference.
                Pair p;
                size_t pos = 0;
                for (size_t b = 0; b < blocks.size(); b++) {
                    uint32_t count = 32768;
                    if (b < 2) {
                        PairResult r = p.Run(blocks[b].data(), uint32_t(blocks[b].size()));
                        ASSERT_EQ(r.ref, 0) << what;
                        ASSERT_EQ(r.ours, CODEC_OK) << what;
                        ASSERT_EQ(r.refCount, r.oursCount) << what;
                        ASSERT_TRUE(p.Same()) << what;
                        count = r.oursCount;
                    } else {
                        ASSERT_EQ(MszipDecompress(p.handle, blocks[b].data(), uint32_t(blocks[b].size()),
                                                  p.windowOurs.data(), &count),
                                  CODEC_OK)
                            << what << " block " << b;
                    }
                    const size_t n = std::min<size_t>(32768, data.size() - pos);
                    ASSERT_EQ(count, n) << what << " block " << b;
                    ASSERT_EQ(0, std::memcmp(p.windowOurs.data(), data.data() + pos, n)) << what << " block " << b;
                    pos += n;
                }
            }
        }
    }
}

TEST(MszipZlib, SmallWindowsAndMemLevels) {
    std::vector<uint8_t> data = VariedData(200000, 11);
    for (int wbits = 9; wbits <= 15; wbits += 3)
        for (int mem = 1; mem <= 9; mem += 4) DecodeFolder(ZlibFolder(data, 6, Z_DEFAULT_STRATEGY, mem, wbits), data, "w");
}

// The block decoder is also built for the processor's own instructions and
// chosen at run time; the portable build, which this machine may never
// choose, must decode alike, bad streams included.
TEST(MszipZlib, PortableBuildDecodesAlike) {
    std::vector<uint8_t> data = VariedData(200000, 21);
    std::vector<uint8_t> self = FixtureReadFile("/proc/self/exe", 200000);
    data.insert(data.end(), self.begin(), self.end());
    auto chosen = std::make_unique<mszip::MszipDecoder>();
    auto portable = std::make_unique<mszip::MszipDecoder>();
    auto portableTurns = std::make_unique<mszip::MszipDecoder>();
    std::vector<uint8_t> windowChosen(32768, 0), windowPortable(32768, 0);
    // The portable build also with two windows in turn, as DecompressFrom
    // drives it: past the bytes decoded the previous window is copied over.
    std::vector<uint8_t> turns[2] = {std::vector<uint8_t>(32768 + CODEC_OUTPUT_SLACK, 0),
                                     std::vector<uint8_t>(32768 + CODEC_OUTPUT_SLACK, 0)};
    int turn = 0;
    std::mt19937 rng(5);
    for (int level : {1, 6, 9}) {
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
            for (std::vector<uint8_t> block : ZlibFolder(data, level, strategy)) {
                if (rng() % 4 == 0) block[2 + rng() % (block.size() - 2)] ^= uint8_t(1u << (rng() % 8));
                const uint32_t length = uint32_t(block.size() - 2);
                block.resize(block.size() + CODEC_INPUT_SLACK, 0);
                uint32_t countChosen = 0, countPortable = 0;
                const CodecStatus a = mszip::DecodeBlock(chosen.get(), block.data() + 2, length, windowChosen.data(),
                                                         windowChosen.data(), 32768, &countChosen);
                const CodecStatus b =
                    mszip::DecodeBlockPortable(portable.get(), block.data() + 2, length, windowPortable.data(),
                                               windowPortable.data(), 32768, &countPortable);
                uint32_t countTurns = 0;
                const CodecStatus c =
                    mszip::DecodeBlockPortable(portableTurns.get(), block.data() + 2, length, turns[turn ^ 1].data(),
                                               turns[turn].data(), 32768, &countTurns);
                std::memcpy(turns[turn ^ 1].data() + countTurns, turns[turn].data() + countTurns, 32768 - countTurns);
                turn ^= 1;
                ASSERT_EQ(a, b) << "level " << level;
                ASSERT_EQ(a, c) << "level " << level;
                if (a == CODEC_OK) {
                    ASSERT_EQ(countChosen, countPortable) << "level " << level;
                    ASSERT_EQ(countChosen, countTurns) << "level " << level;
                }
                ASSERT_EQ(windowChosen, windowPortable) << "level " << level;
                ASSERT_TRUE(std::equal(windowChosen.begin(), windowChosen.end(), turns[turn].begin()))
                    << "level " << level;
            }
        }
    }
}

// ---- differential: mutated and random streams --------------------------------

TEST(MszipDifferential, MutatedZlibStreams) {
    std::mt19937 rng(99);
    std::vector<uint8_t> data = VariedData(32768 * 3, 5);
    std::vector<std::vector<std::vector<uint8_t>>> folders;
    for (int level = 0; level <= 9; level++) {
        folders.push_back(ZlibFolder(data, level, Z_DEFAULT_STRATEGY));
        folders.push_back(ZlibFolder(data, level, Z_FIXED));
    }
    int errors = 0, oks = 0;
    for (int iter = 0; iter < 3000; iter++) {
        const auto &blocks = folders[rng() % folders.size()];
        Pair p;
        for (size_t b = 0; b < blocks.size(); b++) {
            std::vector<uint8_t> blk = blocks[b];
            const int mutations = 1 + int(rng() % 4);
            for (int m = 0; m < mutations; m++) {
                switch (rng() % 4) {
                case 0: blk[2 + rng() % (blk.size() - 2)] ^= uint8_t(1u << (rng() % 8)); break;
                case 1: blk.resize(2 + rng() % (blk.size() - 1)); break;
                case 2: blk[2 + rng() % (blk.size() - 2)] = uint8_t(rng()); break;
                default: break;
                }
                if (blk.size() < 3) blk.resize(3, 0);
            }
            const uint32_t out = rng() % 8 == 0 ? uint32_t(rng() % 32768) : 32768;
            PairResult r = p.Run(blk.data(), uint32_t(blk.size()), out);
            ASSERT_EQ(r.ours, r.ref) << "iteration " << iter << " block " << b;
            if (r.ours == CODEC_OK) {
                ASSERT_EQ(r.oursCount, r.refCount) << "iteration " << iter;
                oks++;
            } else {
                errors++;
            }
            ASSERT_TRUE(p.Same()) << "iteration " << iter << " block " << b;
        }
    }
    EXPECT_GT(errors, 100);
    EXPECT_GT(oks, 100);
}

TEST(MszipDifferential, RandomDynamicHeaders) {
    // Streams with random code lengths (often invalid codes), then random bits.
    std::mt19937 rng(4242);
    int oks = 0;
    for (int iter = 0; iter < 6000; iter++) {
        const unsigned hlit = 257 + rng() % 30, hdist = 1 + rng() % 30;
        std::vector<uint8_t> lit, dist;
        if (rng() % 2) {
            lit = RandomCompleteCode(rng, 2 + rng() % 200, std::min(hlit, 286u));
            dist = RandomCompleteCode(rng, 1 + rng() % 30, std::min(hdist, 30u));
        } else {
            lit.resize(std::min(hlit, 286u));
            dist.resize(std::min(hdist, 30u));
            for (auto &l : lit) l = rng() % 3 ? 0 : uint8_t(rng() % 16);
            for (auto &l : dist) l = rng() % 3 ? 0 : uint8_t(rng() % 16);
        }
        if (rng() % 5 == 0 && !dist.empty()) std::fill(dist.begin(), dist.end(), 0);
        if (rng() % 7 == 0) {
            std::fill(dist.begin(), dist.end(), 0);
            dist[0] = 1;
        }
        BitWriter w;
        DynamicHeader(w, rng() % 4 != 0, lit, dist);
        const int tail = int(rng() % 2000);
        for (int i = 0; i < tail; i++) w.Put(rng(), 8);
        std::vector<uint8_t> s = w.Finish();
        Pair p;
        std::vector<uint8_t> hist = FixtureRandom(32768, iter);
        p.Fill(hist.data());
        PairResult r = p.Run(s.data(), uint32_t(s.size()), rng() % 4 ? 32768 : rng() % 4000);
        ASSERT_EQ(r.ours, r.ref) << "iteration " << iter;
        if (r.ours == CODEC_OK) {
            ASSERT_EQ(r.oursCount, r.refCount);
            oks++;
        }
        ASSERT_TRUE(p.Same()) << "iteration " << iter;
    }
    EXPECT_GT(oks, 50);
}

TEST(MszipDifferential, RandomBytes) {
    std::mt19937 rng(777);
    for (int iter = 0; iter < 20000; iter++) {
        std::vector<uint8_t> s = FixtureRandom(3 + rng() % 600, iter);
        s[0] = 'C';
        s[1] = 'K';
        // Bias towards fixed and dynamic block types.
        if (rng() % 2) s[2] = uint8_t((s[2] & ~6) | ((1 + rng() % 2) << 1));
        Pair p;
        PairResult r = p.Run(s.data(), uint32_t(s.size()), rng() % 3 ? 32768 : rng() % 500);
        ASSERT_EQ(r.ours, r.ref) << "iteration " << iter;
        if (r.ours == CODEC_OK) {
            ASSERT_EQ(r.oursCount, r.refCount);
        }
        ASSERT_TRUE(p.Same()) << "iteration " << iter;
    }
}
