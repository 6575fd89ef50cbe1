// Quantum decoder: an arithmetic decoder driven by nine adaptive models
// turns each data block into literals and matches over a window of 2^w bytes.
// The window and the models run on from block to block of a folder; the
// arithmetic decoder starts afresh on every block.
#include "codecs/quantum/quantum.h"

#include <cstring>

#include "codecs/copy.h"
#include "codecs/quantum/quantum_model.h"

namespace {

struct QuantumDecoder {
    uint32_t tag;
    CabAllocFn alloc;
    CabFreeFn free;
    uint32_t blockSize;
    uint32_t lengthBase[QUANTUM_LENGTH_SYMBOLS];
    uint32_t positionBase[QUANTUM_POSITION_SLOTS];
    uint8_t *window;
    uint32_t windowSize;  // 2^w
    uint32_t windowMask;
    uint32_t position;    // bytes produced since creation or reset; low w bits used
    uint8_t windowBits;
    QuantumModel models[QUANTUM_MODEL_COUNT];
};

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

// Ensures at least 33 valid bits: enough for one renormalisation (at most
// 16) and for any run of extra bits (at most 19). While eight bytes remain
// it tops up without asking whether it needs to, which costs less than the
// branch would miss.
__attribute__((always_inline)) inline void Refill(BitInput &in) {
    if (in.end - in.next >= 8) {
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

__attribute__((always_inline)) inline uint32_t ReadBits(BitInput &in, uint32_t n) {
    Refill(in);
    return TakeBits(in, n);
}

struct ArithState {
    uint32_t low, high, code;
};

// Decodes one symbol with `model` and renormalises.
__attribute__((always_inline)) inline uint32_t DecodeSymbol(ArithState &a, BitInput &in, QuantumModel *model) {
    Refill(in);
    const uint32_t total = model->cum[0];
    const uint32_t range = a.high - a.low + 1;
    const uint32_t target = ((a.code - a.low + 1) * total - 1) / range;
    const QuantumStep step = QuantumModelStep(model, target);
    QuantumNarrow(a.low, a.high, range, total, step);

    // Shift out the leading bits in which low and high agree, all at once.
    // The interval is never empty, so low != high and fewer than 16 remain.
    // Both steps are written so that a count of 0 changes nothing: whether
    // a step shifts at all is too close to a coin toss for a branch.
    const uint32_t k = __builtin_clz((a.low ^ a.high) | 1u) - 16;
    a.low = (a.low << k) & 0xFFFF;
    a.high = ((a.high << k) | ((1u << k) - 1)) & 0xFFFF;
    a.code = ((a.code << k) | TakeBits(in, k)) & 0xFFFF;
    // Now low < 0x8000 <= high. While low is 01... and high 10..., the
    // interval straddles the middle: drop bit 14 and shift. Every such step
    // flips bit 14 of all three registers; u counts the steps.
    const uint32_t straddle = (a.low & ~a.high) & 0x7FFF;
    const uint32_t u = __builtin_clz(~(straddle << 17));
    const uint32_t flip = ((1u << u) - 1) << (15 - u);
    a.low = (a.low << u) & 0x7FFF;
    a.high = ((a.high << u) | 0x8000 | ((1u << u) - 1)) & 0xFFFF;
    a.code = (((a.code ^ flip) << u) | TakeBits(in, u)) & 0xFFFF;
    return step.symbol;
}

}  // namespace

CodecStatus QuantumCreate(uint32_t *blockSize, uint32_t windowBits, CabAllocFn alloc, CabFreeFn free,
                          uint32_t *compressedSize, CodecHandle *handle) {
    if (!CodecSettleSizes(blockSize, CODEC_QUANTUM_MARGIN, compressedSize)) return CODEC_ERR_BAD_PARAMETERS;
    const uint32_t w = windowBits;
    if (w < QUANTUM_MIN_WINDOW_BITS || w > QUANTUM_MAX_WINDOW_BITS) return CODEC_ERR_BAD_PARAMETERS;
    if (handle == nullptr) return CODEC_OK;   // the size query

    *handle = nullptr;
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

    BitInput in{0, 0, 0, source, source + sourceSize};
    ArithState a{0, 0xFFFF, 0};
    a.code = ReadBits(in, 16);

    uint8_t *const window = d->window;
    const uint32_t windowSize = d->windowSize;
    const uint32_t mask = d->windowMask;
    uint32_t position = d->position;
    uint8_t *out = destination;
    uint32_t remaining = *size;
    bool overrun = false;
    QuantumModel *models = d->models;

    while (remaining > 0 && in.padding <= in.count) {
        const uint32_t selector = DecodeSymbol(a, in, &models[QUANTUM_MODEL_SELECTOR]);
        if (selector < 4) {
            const uint32_t v = DecodeSymbol(a, in, &models[QUANTUM_MODEL_LITERAL0 + selector]);
            const uint8_t byte = static_cast<uint8_t>(v + 64 * selector);
            window[position & mask] = byte;
            *out++ = byte;
            position++;
            remaining--;
            continue;
        }
        uint32_t length, slot;
        if (selector == QUANTUM_SELECT_MATCH3) {
            length = 3;
            slot = DecodeSymbol(a, in, &models[QUANTUM_MODEL_POSITION3]);
        } else if (selector == QUANTUM_SELECT_MATCH4) {
            length = 4;
            slot = DecodeSymbol(a, in, &models[QUANTUM_MODEL_POSITION4]);
        } else {
            const uint32_t m = DecodeSymbol(a, in, &models[QUANTUM_MODEL_LENGTH]);
            length = d->lengthBase[m] + ReadBits(in, QUANTUM_LENGTH_EXTRA[m]) + QUANTUM_MIN_MATCH_LONG;
            slot = DecodeSymbol(a, in, &models[QUANTUM_MODEL_POSITION]);
        }
        const uint32_t offset = d->positionBase[slot] + ReadBits(in, QUANTUM_POSITION_EXTRA[slot]) + 1;
        if (length > remaining) {
            // A match never runs past the block's output: nothing of it is
            // copied and the call fails.
            remaining = 0;
            overrun = true;
            break;
        }
        uint32_t src = (position - offset) & mask;
        uint32_t dst = position & mask;
        position += length;
        remaining -= length;
        if (src + length <= windowSize && dst + length <= windowSize) {
            uint8_t *to = window + dst;
            CodecCopyMatch(to, window + src, length);
            CodecCopyMatch(out, to, length);
            out += length;
        } else {
            for (uint32_t j = 0; j < length; j++) {
                const uint8_t byte = window[src];
                window[dst] = byte;
                *out++ = byte;
                src = (src + 1) & mask;
                dst = (dst + 1) & mask;
            }
        }
    }
    d->position = position;
    if (overrun || in.padding > in.count) return CODEC_ERR_DATA;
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
    CabFreeFn free = d->free;
    free(d->window);
    d->tag = 0;
    free(d);
    return CODEC_OK;
}

const CodecOps QuantumCodec = {CODEC_QUANTUM_MARGIN, QuantumCreate, QuantumDecompress, QuantumReset,
                               QuantumDestroy};
