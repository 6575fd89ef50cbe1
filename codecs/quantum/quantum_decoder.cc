// Quantum decoder: an arithmetic decoder driven by nine adaptive models
// turns each data block into literals and matches over a window of 2^w bytes.
// The window and the models run on from block to block of a folder; the
// arithmetic decoder starts afresh on every block.
//
// Every symbol depends on the one before it (its interval, its model), so
// the speed is the length of that chain per symbol: the model search, the
// narrowing and the renormalisation. Each is kept short. The search is one
// unrolled vector pass of a size fixed per model that compares cum * range
// with the code's scaled offset, so the target's division is never made.
// The narrowing multiplies by reciprocals of the total, folded with the
// range while the search runs. The renormalisation counts all its shifts
// at once and applies them to a low end, a range and an offset into the
// range, in place of the three registers the format describes. A literal,
// the most common token, takes one refill of the bit buffer for its two
// symbols, and while 32 input bytes remain no refill looks at the end.
#include "codecs/quantum/quantum.h"

#include <cstring>

#include "codecs/copy.h"
#include "codecs/quantum/quantum_internal.h"
#include "codecs/quantum/quantum_model.h"

namespace {

void ResetState(QuantumDecoder *d) {
    d->position = 0;
    QuantumComputeBases(d->positionBase, d->lengthBase);
    QuantumModelsInit(d->models, d->windowBits);
}

QuantumDecoder *FromHandle(CodecHandle handle) {
    auto *d = static_cast<QuantumDecoder *>(handle);
    if (d == nullptr || d->tag != CODEC_TAG_QUANTUM) return nullptr;
    return d;
}

// Bits come most significant first. `bits` holds `count` valid bits at its
// top; bytes are loaded eight at a time while eight remain, then one at a
// time, and past the end of the input zero bits are supplied and counted in
// `padding`. Pad bits are always the last ones loaded, so some have been
// taken exactly when padding exceeds count.
struct BitInput {
    uint64_t bits;
    uint32_t count;
    uint32_t padding;
    const uint8_t *next;
    const uint8_t *end;
};

inline uint64_t LoadBigEndian64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Ensures at least 33 valid bits: enough for two renormalisations (at most
// 15 bits each) or for any run of extra bits (at most 19). While eight
// bytes remain it tops up without asking whether it needs to, which costs
// less than the branch would miss; `Fast` callers know that they do.
template <bool Fast>
__attribute__((always_inline)) inline void Refill(BitInput &in) {
    if (Fast || in.end - in.next >= 8) {
        // Bits of a partly loaded byte land below `count` and are loaded
        // again, identically, by the next refill.
        in.bits |= LoadBigEndian64(in.next) >> in.count;
        in.next += (63 - in.count) >> 3;
        in.count |= 56;
        return;
    }
    if (in.count > 32) return;
    while (in.count <= 56) {
        uint64_t byte = 0;
        if (in.next < in.end)
            byte = *in.next++;
        else
            in.padding += 8;
        in.bits |= byte << (56 - in.count);
        in.count += 8;
    }
}

// Takes n bits (0 to 32, with enough loaded).
__attribute__((always_inline)) inline uint32_t TakeBits(BitInput &in, uint32_t n) {
    uint32_t v = static_cast<uint32_t>((in.bits >> (63 - n)) >> 1);
    in.bits <<= n;
    in.count -= n;
    return v;
}

template <bool Fast>
__attribute__((always_inline)) inline uint32_t ReadBits(BitInput &in, uint32_t n) {
    Refill<Fast>(in);
    return TakeBits(in, n);
}

// The arithmetic decoder's registers as offsets: `low` as the format keeps
// it, `range` = high - low + 1 and `offset` = code - low. Both only double
// and take in bits as the interval renormalises, whichever of the format's
// two shifts it takes, so neither high nor code is kept. The code lies in
// the interval for any input, so offset < range always.
struct ArithState {
    uint32_t low, range, offset;
};

// The most 8-lane groups each model can need (entries 0 to n - 1).
constexpr uint32_t SELECTOR_GROUPS = 1, LITERAL_GROUPS = 8, LENGTH_GROUPS = 4;
constexpr uint32_t POSITION3_GROUPS = 3, POSITION4_GROUPS = 5, POSITION_GROUPS = 6;
static_assert(QUANTUM_SELECTOR_SYMBOLS <= 8 * SELECTOR_GROUPS && QUANTUM_LITERAL_SYMBOLS <= 8 * LITERAL_GROUPS &&
              QUANTUM_LENGTH_SYMBOLS <= 8 * LENGTH_GROUPS &&
              QuantumPosition3Symbols(QUANTUM_MAX_WINDOW_BITS) <= 8 * POSITION3_GROUPS &&
              QuantumPosition4Symbols(QUANTUM_MAX_WINDOW_BITS) <= 8 * POSITION4_GROUPS &&
              QuantumPositionSymbols(QUANTUM_MAX_WINDOW_BITS) <= 8 * POSITION_GROUPS, "a model outgrows its groups");

// Decodes one symbol with `model`, of at most 8 * Groups symbols, and
// renormalises, taking at most 15 bits (the caller has loaded them).
template <uint32_t Groups>
__attribute__((always_inline)) inline uint32_t DecodeSymbol(ArithState &a, BitInput &in, QuantumModel *model) {
    const uint32_t total = model->cum[0];
    const QuantumStep step = QuantumModelStepGroups<Groups>(model, a.range, (a.offset + 1) * total);
    const QuantumShare share = QuantumShareOf(a.range, total, step);
    const uint32_t low = a.low + share.low, high = a.low + share.high - 1;  // at most 0xFFFF

    // The format shifts while the top bits of low and high agree, then
    // while low is 01... and high 10... (the interval straddles the middle,
    // and bit 14 is dropped). Both are counted at once. Let p be the first
    // bit in which low and high differ (low != high, so there is one): the
    // agreeing bits above it go, then each straddling bit below it, where
    // low is 1 and high 0, i.e. where ~low | high is 0. The first bit
    // below p where ~low | high is 1 (bit q) ends the run, so 14 - q bits
    // shift out in all. Bits shifted in give low 0 and high 1, which would
    // end the run too: the 1 put in below bit 0 stands for them (q = -1).
    const uint32_t p = 31 - __builtin_clz((low ^ high) | 1u);
    const uint32_t ends = ((~low | high) << 1) | 1u;  // bit q + 1 for bit q
    const uint32_t shift = __builtin_clz(ends & ((2u << p) - 1)) - 16;  // 15 - (q + 1)
    // Shifting low by all of them and keeping 15 bits gives the new low:
    // the agreeing bits leave at the top, each straddling step clears the
    // bit 14 it moves to bit 15, and without such steps bit 15 is low's bit
    // p, a 0.
    a.low = (low << shift) & 0x7FFF;
    a.range = share.high - share.low;
    a.range <<= shift;
    a.offset = ((a.offset - share.low) << shift) | TakeBits(in, shift);
    return step.symbol;
}

// The decoder's state during one call.
struct BlockState {
    ArithState a;
    BitInput in;
    uint8_t *out;       // next output byte
    uint8_t *outEnd;    // end of the block's output
    uint32_t position;  // bytes produced since creation or reset
};

// Refills each advance the input by at most 7 bytes and a token refills at
// most four times, so with this many bytes left every refill of the next
// token finds 8 bytes to load.
constexpr ptrdiff_t FAST_INPUT_MARGIN = 32;

// Decodes one token into the window and the output; false for a match
// longer than the output still due (nothing of it is copied).
template <bool Fast>
__attribute__((always_inline)) inline bool DecodeToken(QuantumDecoder *d, BlockState &b) {
    QuantumModel *const models = d->models;
    ArithState &a = b.a;
    BitInput &in = b.in;
    // Enough bits for two symbols: a literal's whole token.
    Refill<Fast>(in);
    const uint32_t selector = DecodeSymbol<SELECTOR_GROUPS>(a, in, &models[QUANTUM_MODEL_SELECTOR]);
    if (selector < 4) {
        const uint32_t v = DecodeSymbol<LITERAL_GROUPS>(a, in, &models[QUANTUM_MODEL_LITERAL0 + selector]);
        const uint8_t byte = static_cast<uint8_t>(v + 64 * selector);
        d->window[b.position++ & d->windowMask] = byte;
        *b.out++ = byte;
        return true;
    }
    uint32_t length, slot;
    if (selector == QUANTUM_SELECT_MATCH3) {
        length = 3;
        slot = DecodeSymbol<POSITION3_GROUPS>(a, in, &models[QUANTUM_MODEL_POSITION3]);
    } else if (selector == QUANTUM_SELECT_MATCH4) {
        length = 4;
        slot = DecodeSymbol<POSITION4_GROUPS>(a, in, &models[QUANTUM_MODEL_POSITION4]);
    } else {
        const uint32_t m = DecodeSymbol<LENGTH_GROUPS>(a, in, &models[QUANTUM_MODEL_LENGTH]);
        length = d->lengthBase[m] + ReadBits<Fast>(in, QUANTUM_LENGTH_EXTRA[m]) + QUANTUM_MIN_MATCH_LONG;
        Refill<Fast>(in);
        slot = DecodeSymbol<POSITION_GROUPS>(a, in, &models[QUANTUM_MODEL_POSITION]);
    }
    const uint32_t offset = d->positionBase[slot] + ReadBits<Fast>(in, QUANTUM_POSITION_EXTRA[slot]) + 1;
    if (length > size_t(b.outEnd - b.out)) return false;

    uint8_t *const window = d->window;
    const uint32_t mask = d->windowMask;
    uint32_t src = (b.position - offset) & mask;
    uint32_t dst = b.position & mask;
    b.position += length;
    if (src + length <= d->windowSize && dst + length <= d->windowSize) {
        uint8_t *to = window + dst;
        CodecCopyMatch(to, window + src, length);
        CodecCopyMatch(b.out, to, length);
        b.out += length;
    } else {
        for (uint32_t j = 0; j < length; j++) {
            const uint8_t byte = window[src];
            window[dst] = byte;
            *b.out++ = byte;
            src = (src + 1) & mask;
            dst = (dst + 1) & mask;
        }
    }
    return true;
}

}  // namespace

CodecStatus QuantumCreate(uint32_t *blockSize, uint32_t windowBits, CodecAllocFn alloc, CodecFreeFn free,
                          uint32_t *compressedSize, CodecHandle *handle) {
    // A caller's handle reads null after any failure, a refused window included.
    if (handle != nullptr) *handle = nullptr;
    if (!CodecSettleSizes(blockSize, CODEC_QUANTUM_MARGIN, compressedSize)) return CODEC_ERR_BAD_PARAMETERS;
    const uint32_t w = windowBits;
    if (w < QUANTUM_MIN_WINDOW_BITS || w > QUANTUM_MAX_WINDOW_BITS) return CODEC_ERR_BAD_PARAMETERS;
    if (handle == nullptr) return CODEC_OK;   // the size query

    if (alloc == nullptr || free == nullptr) return CODEC_ERR_BAD_PARAMETERS;
    auto *d = static_cast<QuantumDecoder *>(alloc(sizeof(QuantumDecoder)));
    if (d == nullptr) return CODEC_ERR_NO_MEMORY;
    std::memset(d, 0, sizeof *d);
    d->alloc = alloc;
    d->free = free;
    d->blockSize = *blockSize;
    d->windowBits = static_cast<uint8_t>(w);
    d->windowSize = 1u << w;
    d->windowMask = d->windowSize - 1;
    d->window = static_cast<uint8_t *>(alloc(d->windowSize));
    if (d->window == nullptr) {
        free(d);
        return CODEC_ERR_NO_MEMORY;
    }
    // A damaged stream may copy from before the first byte it produced;
    // it then gets zeros rather than whatever the allocation held before.
    std::memset(d->window, 0, d->windowSize);
    ResetState(d);
    d->tag = CODEC_TAG_QUANTUM;
    *handle = d;
    return CODEC_OK;
}

CodecStatus QuantumDecompress(CodecHandle handle, const uint8_t *source, uint32_t sourceSize,
                              uint8_t *destination, uint32_t *size) {
    QuantumDecoder *d = FromHandle(handle);
    if (d == nullptr) return CODEC_ERR_BAD_HANDLE;
    if (size == nullptr) return CODEC_ERR_BAD_PARAMETERS;
    if (*size > d->blockSize) return CODEC_ERR_BLOCK_TOO_LARGE;
    if (source == nullptr) sourceSize = 0;

    BlockState b;
    b.in = {0, 0, 0, source, source + sourceSize};
    b.a = {0, 0x10000, ReadBits<false>(b.in, 16)};
    b.out = destination;
    b.outEnd = destination + *size;
    b.position = d->position;
    bool overrun = false;
    // While the input lasts, refills need not look at its end and no pad
    // bits can have been taken; the rest of the block goes through the
    // exact loop, which stops once a pad bit has been taken.
    while (!d->exactOnly && b.out < b.outEnd && b.in.end - b.in.next >= FAST_INPUT_MARGIN && !overrun)
        overrun = !DecodeToken<true>(d, b);
    while (b.out < b.outEnd && b.in.padding <= b.in.count && !overrun) overrun = !DecodeToken<false>(d, b);
    d->position = b.position;
    if (overrun || b.in.padding > b.in.count) return CODEC_ERR_DATA;
    return CODEC_OK;
}

CodecStatus QuantumReset(CodecHandle handle) {
    QuantumDecoder *d = FromHandle(handle);
    if (d == nullptr) return CODEC_ERR_BAD_HANDLE;
    ResetState(d);
    return CODEC_OK;
}

CodecStatus QuantumDestroy(CodecHandle handle) {
    QuantumDecoder *d = FromHandle(handle);
    if (d == nullptr) return CODEC_ERR_BAD_HANDLE;
    CodecFreeFn free = d->free;
    free(d->window);
    d->tag = 0;
    free(d);
    return CODEC_OK;
}

const CodecOps QuantumCodec = {CODEC_QUANTUM_MARGIN, QuantumCreate, QuantumDecompress, QuantumReset,
                               QuantumDestroy};
