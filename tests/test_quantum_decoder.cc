// Quantum decoder against streams built here, independently of the writer's
// encoder: a few bytes computed by hand, and token sequences coded by a small
// reference coder written straight from the format's rules (plain scalar
// models, plain divisions), so that a misreading shared by the real encoder
// and decoder cannot hide behind a round trip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/quantum/quantum.h"
#include "codecs/quantum/quantum_model.h"

namespace {

// Counts the allocations Alloc has handed out minus the non-null pointers given to Free; every
// test expects it back at zero after a destroy or a failed create.
int liveAllocations = 0;
int failAllocationNumber = -1;  // 0-based index of the allocation to refuse
// Counts every call to Alloc, including a refused one; tests reset it before the create they
// watch.
int allocationCount = 0;

// Refuses exactly the call whose index equals failAllocationNumber (-1 matches none). The 0xCD
// fill makes a decoder that reads memory it never set show wrong bytes, which the zero-copy test
// below relies on.
void *Alloc(uint32_t n) {
    if (allocationCount++ == failAllocationNumber) return nullptr;
    liveAllocations++;
    void *p = std::malloc(n);
    std::memset(p, 0xCD, n);  // what a reused allocation might hold
    return p;
}
// A null pointer leaves the live count alone, so freeing null after a refused allocation keeps the
// count balanced.
void Free(void *p) {
    if (p) liveAllocations--;
    std::free(p);
}

// Creates a decoder with the counting allocator; a block size of 0 lets QuantumCreate pick its
// default (32768 in the cases below). The bound it reports is dropped here.
CodecHandle Create(int w, uint32_t blockSize = 0) {
    const uint32_t windowBits = uint32_t(w);
    uint32_t bound = 0;
    CodecHandle h = nullptr;
    EXPECT_EQ(QuantumCreate(&blockSize, windowBits, Alloc, Free, &bound, &h),
              CODEC_OK);
    return h;
}

// ---- Reference coder -------------------------------------------------------

struct RefModel {
    uint32_t n, countdown, rescales;
    uint32_t cum[65], sym[65];
};

// Every entry starts with frequency 1; for n = 7, cum is 7,6,...,0 and sym is 0..6. A countdown of
// 4 makes the fourth rescale a rebuild, then every fiftieth after it.
void RefInit(RefModel &m, uint32_t n) {
    m.n = n;
    m.countdown = 4;
    m.rescales = 0;
    for (uint32_t i = 0; i <= n; i++) m.cum[i] = n - i, m.sym[i] = i;
}

// Until the countdown runs out, a rescale halves the cumulative values in place, raising any that
// would not exceed its successor so that every frequency stays at least 1: 18,17,14,11,9,4,3,0
// becomes 9,8,7,5,4,2,1,0.
void RefRescale(RefModel &m) {
    m.rescales++;
    if (--m.countdown != 0) {
        for (int i = int(m.n) - 1; i >= 0; i--) {
            m.cum[i] /= 2;
            if (m.cum[i] <= m.cum[i + 1]) m.cum[i] = m.cum[i + 1] + 1;
        }
        return;
    }
    m.countdown = 50;
    uint32_t freq[64];
    // Halving rounds up, so a frequency of 1 stays 1 and no entry drops to zero.
    for (uint32_t i = 0; i < m.n; i++) freq[i] = (m.cum[i] - m.cum[i + 1] + 1) / 2;
    // An exchange sort, descending and not stable: a later entry moves up only when strictly
    // greater, carrying its symbol. The order of ties depends on this exact loop, and the decoder
    // must reproduce it.
    for (uint32_t i = 0; i + 1 < m.n; i++)
        for (uint32_t j = i + 1; j < m.n; j++)
            if (freq[j] > freq[i]) std::swap(freq[i], freq[j]), std::swap(m.sym[i], m.sym[j]);
    // The cumulative table is rebuilt from the bottom from the sorted frequencies.
    m.cum[m.n] = 0;
    for (int i = int(m.n) - 1; i >= 0; i--) m.cum[i] = freq[i] + m.cum[i + 1];
}

// Reference encoder. The selector has 7 symbols: 0–3 choose a literal model, 4 a match of 3, 5 a
// match of 4, 6 a longer match. low and high bound a 16-bit interval, pending counts underflow
// bits still owed, and shifts counts bits shifted out so far.
struct RefCoder {
    RefModel sel, lit[4], len, pos, pos3, pos4;
    uint32_t low = 0, high = 0xFFFF, pending = 0, shifts = 0;
    // code holds arithmetic-coder bits one int each; raws holds extra bits with the code-bit
    // position where Finish splices them in.
    std::vector<int> code;
    struct Raw {
        size_t at;
        uint32_t value, count;
    };
    std::vector<Raw> raws;

    // The long-match position model gets 2w slots, the length-3 and length-4 models the same
    // capped at 24 and 36; for w = 13 that is 24, 26 and 26.
    explicit RefCoder(uint32_t w) {
        RefInit(sel, 7);
        for (auto &l : lit) RefInit(l, 64);
        RefInit(len, 27);
        RefInit(pos, 2 * w);
        RefInit(pos3, std::min(2 * w, 24u));
        RefInit(pos4, std::min(2 * w, 36u));
    }
    // Follows the emitted bit with every owed underflow bit, each inverted.
    void Bit(int b) {
        code.push_back(b);
        for (; pending; pending--) code.push_back(!b);
    }
    // Entry 0 takes the top of the interval. With low 0, high 0xFFFF and a fresh 7-symbol model,
    // symbol 0 gives high 65535 and low 6*65536/7 = 56173; two equal top bits shift out and the
    // loop stops at low 0x6DB4, high 0xFFFF.
    void Symbol(RefModel &m, uint32_t s) {
        uint32_t i = 0;
        while (m.sym[i] != s) i++;
        const uint32_t range = high - low + 1, total = m.cum[0];
        const uint32_t h = low + m.cum[i] * range / total - 1, l = low + m.cum[i + 1] * range / total;
        high = h & 0xFFFF, low = l & 0xFFFF;
        for (;;) {
            // Equal top bits are settled and go out; low 01.. with high 10.. is underflow: the
            // second bit is dropped and one inverted bit is owed.
            if ((low & 0x8000) == (high & 0x8000)) {
                Bit(low >> 15);
            } else if ((low & 0x4000) && !(high & 0x4000)) {
                pending++;
                low &= 0x3FFF, high |= 0x4000;
            } else {
                break;
            }
            low = (low << 1) & 0xFFFF, high = ((high << 1) | 1) & 0xFFFF;
            shifts++;
        }
        // Adding 8 to cum[0..i] raises entry i's frequency by 8; a total above 3800 triggers a
        // rescale.
        for (uint32_t j = 0; j <= i; j++) m.cum[j] += 8;
        if (m.cum[0] > 3800) RefRescale(m);
    }
    // Extra bits sit after the 16 code bits the decoder holds ahead.
    void Raw(uint32_t value, uint32_t count) { raws.push_back({16 + size_t(shifts), value, count}); }

    // The top two bits select the literal model and it codes the low six: 'q' (0x71) is selector
    // 1, then symbol 0x31.
    void Literal(uint8_t b) {
        Symbol(sel, b >> 6);
        Symbol(lit[b >> 6], b & 63);
    }
    // Offsets are 1-based. Slots 0–3 carry no extra bits and slot k ≥ 4 carries k/2-1; base sums
    // the sizes of earlier slots. Offset 6: slot 4, base 4, one extra bit of value 1.
    static uint32_t PosSlot(uint32_t offset, uint32_t &extra, uint32_t &bits) {
        uint32_t base = 0;
        for (uint32_t k = 0;; k++) {
            bits = k < 4 ? 0 : k / 2 - 1;
            if (offset - 1 < base + (1u << bits)) {
                extra = offset - 1 - base;
                return k;
            }
            base += 1u << bits;
        }
    }
    // Matches of 3 and 4 have no length symbol and use their own position models. Longer ones code
    // a length slot, its extra bits, the position slot, then the position extra bits, in that
    // order.
    void Match(uint32_t length, uint32_t offset) {
        uint32_t extra, bits;
        const uint32_t slot = PosSlot(offset, extra, bits);
        if (length == 3) {
            Symbol(sel, 4);
            Symbol(pos3, slot);
        } else if (length == 4) {
            Symbol(sel, 5);
            Symbol(pos4, slot);
        } else {
            static const uint32_t lenExtra[27] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                                  3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
            uint32_t m = 0, base = 0;
            while (length - 5 >= base + (1u << lenExtra[m])) base += 1u << lenExtra[m++];
            Symbol(sel, 6);
            Symbol(len, m);
            Raw(length - 5 - base, lenExtra[m]);
            Symbol(pos, slot);
        }
        Raw(extra, bits);
    }
    // Ends the block: the final code value is `low`; returns its bytes and
    // starts a new block (the models carry on).
    std::vector<uint8_t> Finish() {
        Bit(low >> 15);
        for (int b = 14; b >= 0; b--) code.push_back((low >> b) & 1);
        std::vector<int> bits;
        size_t next = 0;
        // Code bits are copied up to each raw record's position, then its bits go in, most
        // significant first.
        for (const auto &r : raws) {
            while (next < r.at) bits.push_back(code[next++]);
            for (uint32_t b = r.count; b-- > 0;) bits.push_back((r.value >> b) & 1);
        }
        while (next < code.size()) bits.push_back(code[next++]);
        // Bits are packed most significant first; the last byte is padded with zeros.
        std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits.size(); i++)
            if (bits[i]) out[i / 8] |= uint8_t(0x80 >> (i % 8));
        // Only the coder state is reset; the models carry on, as the decoder's do across blocks.
        low = 0, high = 0xFFFF, pending = 0, shifts = 0;
        code.clear(), raws.clear();
        return out;
    }
};

// The 0xEE fill shows which bytes the decoder never wrote; the size must come back unchanged.
CodecStatus DecodeInto(CodecHandle h, const std::vector<uint8_t> &in, std::vector<uint8_t> &out,
                       uint32_t count) {
    out.assign(count, 0xEE);
    uint32_t size = count;
    CodecStatus s = QuantumDecompress(h, in.data(), uint32_t(in.size()), out.data(), &size);
    EXPECT_EQ(size, count);
    return s;
}

// ---- Creation and the handle ----------------------------------------------

TEST(QuantumDecoder, CreateChecksWindowAndSettlesSizes) {
    // blockIn is the requested block size (0 for the default), blockOut the size settled on, bound
    // the reported bound; in these cases the bound is the block plus 10240.
    struct Case {
        int w;
        uint32_t blockIn, blockOut, bound;
        CodecStatus status;
    } cases[] = {
        {9, 0, 0, 0, CODEC_ERR_BAD_PARAMETERS},     {22, 0, 0, 0, CODEC_ERR_BAD_PARAMETERS},
        {-1, 0, 0, 0, CODEC_ERR_BAD_PARAMETERS},    {10, 0, 32768, 43008, CODEC_OK},
        {21, 40000, 32768, 43008, CODEC_OK},        {16, 1000, 1000, 11240, CODEC_OK},
        {16, 32768, 32768, 43008, CODEC_OK},
    };
    for (const auto &c : cases) {
        const uint32_t windowBits = uint32_t(c.w);
        // The size query needs no memory operations.
        uint32_t block = c.blockIn, bound = 0;
        // Window bits 9, 22 and -1 (which wraps to a huge unsigned value) are all refused.
        EXPECT_EQ(QuantumCreate(&block, windowBits, nullptr, nullptr, &bound, nullptr),
                  c.status)
            << c.w;
        if (c.status == CODEC_OK) {
            EXPECT_EQ(block, c.blockOut);
            EXPECT_EQ(bound, c.bound);
        }
        block = c.blockIn;
        // A non-null sentinel shows that a failed create writes nullptr back.
        CodecHandle h = reinterpret_cast<CodecHandle>(1);
        allocationCount = 0;
        EXPECT_EQ(QuantumCreate(&block, windowBits, Alloc, Free, &bound, &h),
                  c.status);
        if (c.status == CODEC_OK) {
            EXPECT_EQ(block, c.blockOut);
            // A successful create makes exactly two allocations.
            EXPECT_EQ(allocationCount, 2);
            EXPECT_EQ(QuantumDestroy(h), CODEC_OK);
        } else {
            // A refused window is detected before anything is allocated.
            EXPECT_EQ(allocationCount, 0);
            EXPECT_EQ(h, nullptr) << c.w;
        }
        EXPECT_EQ(liveAllocations, 0);
    }
}

TEST(QuantumDecoder, FailedAllocationLeavesNothing) {
    // Refusing the second allocation checks that the first is freed again.
    for (int fail : {0, 1}) {
        allocationCount = 0;
        failAllocationNumber = fail;
        uint32_t block = 0, bound = 0;
        CodecHandle h = reinterpret_cast<CodecHandle>(1);
        EXPECT_EQ(QuantumCreate(&block, 21, Alloc, Free, &bound, &h),
                  CODEC_ERR_NO_MEMORY);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(liveAllocations, 0);
    }
    // Restores normal allocation for the tests after this one.
    failAllocationNumber = -1;
}

// A handle whose first word is the LZX tag: every Quantum call refuses it and the buffer stays as
// it was.
TEST(QuantumDecoder, WrongTagIsRefusedAndUntouched) {
    uint32_t fake[64] = {CODEC_TAG_LZX};
    uint8_t in[4] = {0xFF, 0xFF, 0xFF, 0xFF}, out[4] = {};
    uint32_t size = 1;
    EXPECT_EQ(QuantumDecompress(fake, in, 4, out, &size), CODEC_ERR_BAD_HANDLE);
    EXPECT_EQ(QuantumReset(fake), CODEC_ERR_BAD_HANDLE);
    EXPECT_EQ(QuantumDestroy(fake), CODEC_ERR_BAD_HANDLE);
    EXPECT_EQ(fake[0], CODEC_TAG_LZX);
    for (int i = 1; i < 64; i++) EXPECT_EQ(fake[i], 0u);
}

// Asking for 101 bytes from a decoder settled at 100 fails and leaves the size unchanged.
TEST(QuantumDecoder, OutputAboveBlockSizeIsTooLarge) {
    CodecHandle h = Create(12, 100);
    uint8_t in[8] = {}, out[101];
    uint32_t size = 101;
    EXPECT_EQ(QuantumDecompress(h, in, 8, out, &size), CODEC_ERR_BLOCK_TOO_LARGE);
    EXPECT_EQ(size, 101u);
    QuantumDestroy(h);
}

TEST(QuantumDecoder, ModelSizesFollowTheWindow) {
    // Each row gives the symbol counts of the length-3, length-4 and long-match position models
    // for w = 10..21.
    const uint32_t expect[12][3] = {{20, 20, 20}, {22, 22, 22}, {24, 24, 24}, {24, 26, 26},
                                    {24, 28, 28}, {24, 30, 30}, {24, 32, 32}, {24, 34, 34},
                                    {24, 36, 36}, {24, 36, 38}, {24, 36, 40}, {24, 36, 42}};
    for (uint32_t w = 10; w <= 21; w++) {
        QuantumModel models[QUANTUM_MODEL_COUNT];
        QuantumModelsInit(models, w);
        EXPECT_EQ(models[QUANTUM_MODEL_POSITION3].symbolCount, expect[w - 10][0]) << w;
        EXPECT_EQ(models[QUANTUM_MODEL_POSITION4].symbolCount, expect[w - 10][1]) << w;
        EXPECT_EQ(models[QUANTUM_MODEL_POSITION].symbolCount, expect[w - 10][2]) << w;
        EXPECT_EQ(models[QUANTUM_MODEL_SELECTOR].symbolCount, 7u);
        EXPECT_EQ(models[QUANTUM_MODEL_LENGTH].symbolCount, 27u);
    }
    uint32_t positionBase[42], lengthBase[27];
    QuantumComputeBases(positionBase, lengthBase);
    EXPECT_EQ(positionBase[4], 4u);
    EXPECT_EQ(positionBase[11], 48u);
    EXPECT_EQ(positionBase[24], 4096u);
    EXPECT_EQ(positionBase[36], 262144u);
    // The last slot's base plus its 19 extra bits reaches 2^21, the largest window.
    EXPECT_EQ(positionBase[41] + (1u << 19), 2097152u);
    // These are the bases the reference coder's slot loop accumulates for length minus 5.
    const uint32_t lengths[27] = {0,  1,  2,  3,  4,  5,  6,  8,   10,  12,  14,  18,  22, 26,
                                  30, 38, 46, 54, 62, 78, 94, 110, 126, 158, 190, 222, 254};
    for (int m = 0; m < 27; m++) EXPECT_EQ(lengthBase[m], lengths[m]) << m;
}

// ---- Rescaling, worked by hand --------------------------------------------

QuantumModel SevenSymbolModel(const uint16_t cum[8], uint32_t countdown) {
    // Builds a 7-symbol model and then overwrites its table and countdown so a rescale can be
    // checked on chosen numbers.
    QuantumModel m;
    QuantumModelInit(&m, 7);
    std::memcpy(m.cum, cum, 8 * sizeof *cum);
    m.rescaleCountdown = countdown;
    return m;
}

// A countdown of 3 only halves. In b the floor chains: halving gives 6,6,5,5,1,1,0, which the
// raising turns into 8,7,6,5,3,2,1.
TEST(QuantumDecoder, RescaleHalvesKeepingEveryFrequency) {
    const uint16_t a[8] = {18, 17, 14, 11, 9, 4, 3, 0}, halvedA[8] = {9, 8, 7, 5, 4, 2, 1, 0};
    const uint16_t b[8] = {13, 12, 11, 10, 3, 2, 1, 0}, halvedB[8] = {8, 7, 6, 5, 3, 2, 1, 0};
    for (auto [in, expect] : {std::pair{a, halvedA}, std::pair{b, halvedB}}) {
        QuantumModel m = SevenSymbolModel(in, 3);
        QuantumModelRescale(&m);
        EXPECT_EQ(m.rescaleCountdown, 2u);
        for (int i = 0; i < 8; i++) EXPECT_EQ(m.cum[i], expect[i]) << i;
        for (int i = 0; i < 7; i++) EXPECT_EQ(m.symbol[i], i);
    }
}

// Frequencies 1 3 3 2 5 1 3 halve to 1 2 2 1 3 1 2; the exchange sort (not a
// stable one) leaves symbols 4 2 1 6 0 5 3 with frequencies 3 2 2 2 1 1 1.
TEST(QuantumDecoder, RebuildUsesTheExchangeSort) {
    const uint16_t cum[8] = {18, 17, 14, 11, 9, 4, 3, 0};
    QuantumModel m = SevenSymbolModel(cum, 1);
    QuantumModelRescale(&m);
    // A countdown of 1 makes this rescale a rebuild, so the countdown returns to 50; the sorted
    // frequencies sum to 12.
    EXPECT_EQ(m.rescaleCountdown, 50u);
    const uint16_t expectCum[8] = {12, 9, 7, 5, 3, 2, 1, 0};
    const uint8_t expectSym[7] = {4, 2, 1, 6, 0, 5, 3};
    for (int i = 0; i < 8; i++) EXPECT_EQ(m.cum[i], expectCum[i]) << i;
    for (int i = 0; i < 7; i++) EXPECT_EQ(m.symbol[i], expectSym[i]) << i;
}

// ---- Streams --------------------------------------------------------------

// Computed by hand: with C = 0xFFFF the selector's first entry (symbol 0,
// interval 6..7 of 7) is chosen, low becomes 56173 and two bits shift out;
// literal model 0 then picks its first entry (byte 0x00) and six bits shift
// out: 16 + 2 + 6 bits, exactly three bytes.
TEST(QuantumDecoder, HandComputedSingleLiteral) {
    CodecHandle h = Create(10);
    std::vector<uint8_t> out;
    EXPECT_EQ(DecodeInto(h, {0xFF, 0xFF, 0xFF}, out, 1), CODEC_OK);
    EXPECT_EQ(out[0], 0x00);
    // The reset brings back fresh models and an empty window for the second try.
    QuantumReset(h);
    EXPECT_EQ(DecodeInto(h, {0xFF, 0xFF}, out, 1), CODEC_ERR_DATA);  // wants the third byte
    QuantumDestroy(h);
}

// Even a request for no output primes the 16-bit code value, so fewer than two input bytes fail;
// extra input is accepted and the output byte is never touched.
TEST(QuantumDecoder, EmptyOutputNeedsSixteenBits) {
    CodecHandle h = Create(15);
    std::vector<uint8_t> out;
    const uint8_t guard = 0xEE;
    struct Case {
        std::vector<uint8_t> in;
        CodecStatus status;
    } cases[] = {{{}, CODEC_ERR_DATA}, {{0x12}, CODEC_ERR_DATA}, {{0x12, 0x34}, CODEC_OK}, {{1, 2, 3, 4}, CODEC_OK}};
    for (const auto &c : cases) {
        uint8_t o = guard;
        uint32_t size = 0;
        EXPECT_EQ(QuantumDecompress(h, c.in.data(), uint32_t(c.in.size()), &o, &size), c.status) << c.in.size();
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(o, guard);
    }
    QuantumDestroy(h);
}

TEST(QuantumDecoder, OffsetOneRepeatsThePreviousByte) {
    // The match of 10 at offset 1 overlaps its own output and repeats 'q' ten times: 12 bytes in
    // all.
    RefCoder ref(12);
    ref.Literal('q');
    ref.Match(10, 1);
    ref.Literal('!');
    CodecHandle h = Create(12);
    std::vector<uint8_t> out;
    EXPECT_EQ(DecodeInto(h, ref.Finish(), out, 12), CODEC_OK);
    EXPECT_EQ(std::string(out.begin(), out.end()), "qqqqqqqqqqq!");
    QuantumDestroy(h);
}

// An offset reaching before the first byte of a fresh instance is not an
// error; the window starts out cleared, so it copies zeros, never stale heap.
TEST(QuantumDecoder, OffsetBeforeTheStartCopiesZeros) {
    // Offset 700 lies within the 1024-byte window but before the first byte, so the window's
    // cleared start supplies the five copied bytes.
    RefCoder ref(10);
    ref.Literal('a');
    ref.Match(5, 700);
    CodecHandle h = Create(10);
    std::vector<uint8_t> out;
    EXPECT_EQ(DecodeInto(h, ref.Finish(), out, 6), CODEC_OK);
    EXPECT_EQ(out, (std::vector<uint8_t>{'a', 0, 0, 0, 0, 0}));
    QuantumDestroy(h);
}

TEST(QuantumDecoder, MatchPastTheOutputDueFailsWithoutCopying) {
    // With tokens coded after the match, the input is still long when the
    // match is met, and the decoder is on its path for plenty of input.
    for (int trailing : {0, 300}) {
        RefCoder ref(12);
        for (char c : std::string("abcdef")) ref.Literal(uint8_t(c));
        // Offset 6 repeats "abcde", which would make 11 bytes; bytes 6..8 must stay 0xEE, so
        // nothing of the match is copied.
        ref.Match(5, 6);  // 11 bytes in all, but only 9 are due
        for (int i = 0; i < trailing; i++) ref.Literal(uint8_t(i * 7));
        CodecHandle h = Create(12);
        std::vector<uint8_t> out;
        EXPECT_EQ(DecodeInto(h, ref.Finish(), out, 9), CODEC_ERR_DATA) << trailing;
        EXPECT_EQ(std::string(out.begin(), out.begin() + 6), "abcdef") << trailing;
        for (int i = 6; i < 9; i++) EXPECT_EQ(out[i], 0xEE) << i << " " << trailing;
        QuantumDestroy(h);
    }
}

// Every token kind, every slot with its extra bits, lengths 3 to 259 and
// offsets up to the window size, across window wraps and blocks.
std::vector<uint8_t> TokenMix(RefCoder &ref, uint32_t w, std::mt19937 &rng, size_t blockBytes,
                              std::vector<uint8_t> &plain) {
    const uint32_t window = 1u << w;
    size_t produced = 0;
    while (produced < blockBytes) {
        const size_t left = blockBytes - produced;
        const uint32_t kind = rng() % 8;
        // A literal whenever history is under 8 bytes, for kinds 0–2, or with fewer than 3 bytes
        // left in the block.
        if (plain.size() < 8 || kind < 3 || left < 3) {
            // Skewed literals so that the literal models rescale and rebuild.
            uint8_t b = uint8_t(rng() % 5 == 0 ? rng() : "eeeeetaoinshr"[rng() % 13]);
            ref.Literal(b);
            plain.push_back(b);
            produced++;
            continue;
        }
        uint32_t length;
        if (kind == 3)
            length = 3;
        else if (kind == 4)
            length = 4;
        else
            length = 5 + rng() % (kind == 7 ? 255 : 20);
        // Clipping to the space left can drop below 3; the loop then draws again.
        length = uint32_t(std::min<size_t>(length, left));
        if (length < 3) continue;
        uint32_t maxOffset = uint32_t(std::min<size_t>(plain.size(), window));
        // Length-3 and length-4 offsets stay in reach of their capped models: slot 24's base is
        // 4096 and slot 36's is 262144.
        if (length == 3) maxOffset = std::min(maxOffset, 4096u);
        if (length == 4) maxOffset = std::min(maxOffset, 262144u);
        // Mostly short offsets, sometimes anywhere in reach.
        uint32_t offset = rng() % 2 ? 1 + rng() % std::min(maxOffset, 40u) : 1 + rng() % maxOffset;
        ref.Match(length, offset);
        // Byte-by-byte copying reproduces overlapping matches the way the decoder must.
        for (uint32_t j = 0; j < length; j++) plain.push_back(plain[plain.size() - offset]);
        produced += length;
    }
    return ref.Finish();
}

// Eleven blocks of 32768 and one of 777, all coded by one reference coder, so the models run on
// across blocks. After a reset the decoder is back at the reference's starting state and must
// decode the same blocks again.
TEST(QuantumDecoder, ReferenceStreamsAcrossBlocksAndResets) {
    for (uint32_t w : {10u, 13u, 17u, 21u}) {
        std::mt19937 rng(w);
        RefCoder ref(w);
        std::vector<uint8_t> plain;
        std::vector<std::vector<uint8_t>> blocks;
        std::vector<uint32_t> sizes;
        for (int b = 0; b < 12; b++) {
            const size_t before = plain.size();
            const size_t want = b == 11 ? 777 : 32768;
            blocks.push_back(TokenMix(ref, w, rng, want, plain));
            sizes.push_back(uint32_t(plain.size() - before));
        }
        CodecHandle h = Create(int(w));
        for (int folder = 0; folder < 2; folder++) {
            std::vector<uint8_t> all, out;
            for (size_t b = 0; b < blocks.size(); b++) {
                ASSERT_EQ(DecodeInto(h, blocks[b], out, sizes[b]), CODEC_OK) << "w=" << w << " block " << b;
                all.insert(all.end(), out.begin(), out.end());
            }
            EXPECT_TRUE(all == plain) << "w=" << w;
            ASSERT_EQ(QuantumReset(h), CODEC_OK);  // the same blocks again from the start
        }
        QuantumDestroy(h);
    }
}

// Every model passes its total limit many times, through several halvings
// and rebuilds, with a distribution that keeps changing so that the
// rebuild's ordering of ties matters.
TEST(QuantumDecoder, ModelsThroughManyRescalesAndRebuilds) {
    RefCoder ref(16);
    std::mt19937 rng(5);
    std::vector<uint8_t> plain;
    CodecHandle h = Create(16);
    for (int block = 0; block < 8; block++) {
        const size_t start = plain.size(), end = start + 32768;
        while (plain.size() < end) {
            // The phase changes every 20000 bytes, altering the literal alphabet, the length range
            // and the offset range, so the distributions keep shifting.
            const uint32_t phase = uint32_t(plain.size() / 20000);
            const size_t left = end - plain.size();
            if (plain.size() > 300 && left >= 3 && rng() % 3 == 0) {
                uint32_t length = uint32_t(std::min<size_t>(3 + rng() % (phase * 9 % 200 + 3), left));
                uint32_t offset = std::min<uint32_t>(1 + rng() % (300 + phase * 5000), uint32_t(plain.size()));
                // Length-3 offsets are capped at 4096 to stay in reach of their model.
                if (length == 3) offset = std::min(offset, 4096u);
                ref.Match(length, offset);
                for (uint32_t j = 0; j < length; j++) plain.push_back(plain[plain.size() - offset]);
            } else {
                const uint8_t b = uint8_t((rng() % (2 + phase % 13)) * 37 + phase);
                ref.Literal(b);
                plain.push_back(b);
            }
        }
        std::vector<uint8_t> out;
        ASSERT_EQ(DecodeInto(h, ref.Finish(), out, 32768), CODEC_OK) << block;
        ASSERT_TRUE(std::equal(out.begin(), out.end(), plain.begin() + start)) << block;
    }
    QuantumDestroy(h);
    // Rebuilds come at rescales 4, 54, 104, ...
    EXPECT_GE(ref.sel.rescales, 54u);
    // The four literal models are summed since the bytes spread over them.
    EXPECT_GE(ref.lit[0].rescales + ref.lit[1].rescales + ref.lit[2].rescales + ref.lit[3].rescales, 54u);
    EXPECT_GE(ref.len.rescales, 4u);
    EXPECT_GE(ref.pos.rescales, 4u);
    EXPECT_GE(ref.pos3.rescales, 4u);
    EXPECT_GE(ref.pos4.rescales, 4u);
}

}  // namespace
