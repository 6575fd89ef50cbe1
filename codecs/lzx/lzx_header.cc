// LZX block headers: the translation header, block type and length, the
// trees sent as pretree-coded differences against the previous block's, and
// the header of an uncompressed block.
#include <cstring>

#include "codecs/lzx/lzx_internal.h"

// Pretree codes beyond the 17 length differences.
constexpr uint32_t LZX_PRETREE_ZEROS_SHORT = 17;  // 4 + 4 bits zeros
constexpr uint32_t LZX_PRETREE_ZEROS_LONG = 18;   // 20 + 5 bits zeros
constexpr uint32_t LZX_PRETREE_SAME_RUN = 19;     // 4 + 1 bit copies of one difference

static uint8_t LzxLengthDelta(uint8_t previous, uint32_t code) {
    return static_cast<uint8_t>((previous + 17 * 2 - code) % 17);
}

// Reads n tree lengths coded against `previous` into `current`.
static bool LzxReadLengths(LzxDecoder *d, uint32_t n, const uint8_t *previous, uint8_t *current) {
    uint8_t preLengths[LZX_PRETREE_SYMBOLS];
    uint32_t preFast[LZX_PRETREE_FAST_SIZE];
    for (uint32_t i = 0; i < LZX_PRETREE_SYMBOLS; i++)
        preLengths[i] = static_cast<uint8_t>(LzxReadBits(d, 4));
    if (d->error) return false;
    if (!LzxBuildTable(LZX_PRETREE_SYMBOLS, preLengths, LZX_PRETREE_TABLE_BITS, nullptr, preFast))
        return false;

    uint32_t i = 0;
    while (i < n) {
        uint32_t code = LzxDecodeSymbol(d, preFast, LZX_PRETREE_TABLE_BITS);
        if (d->error) return false;
        if (code < LZX_PRETREE_ZEROS_SHORT) {
            current[i] = LzxLengthDelta(previous[i], code);
            i++;
            continue;
        }
        uint32_t run;
        if (code == LZX_PRETREE_ZEROS_SHORT) run = 4 + LzxReadBits(d, 4);
        else if (code == LZX_PRETREE_ZEROS_LONG) run = 20 + LzxReadBits(d, 5);
        else run = 4 + LzxReadBits(d, 1);
        if (run > n - i) run = n - i;
        uint8_t value = 0;
        if (code == LZX_PRETREE_SAME_RUN) {
            uint32_t delta = LzxDecodeSymbol(d, preFast, LZX_PRETREE_TABLE_BITS);
            if (d->error) return false;
            value = LzxLengthDelta(previous[i], delta);
        }
        std::memset(current + i, value, run);
        i += run;
    }
    return !d->error;
}

// What the main tree's entries carry besides symbol and length: a match
// symbol is marked as one, with the footer bit count of its position slot
// and, unless its length header is 7, the mark of a match without a length
// code, so that the fast loop takes all that from the entry.
struct LzxMainFlags {
    uint32_t bits[LZX_MAX_MAIN_SYMBOLS];
};
static constexpr LzxMainFlags MakeLzxMainFlags() {
    LzxMainFlags t{};
    for (uint32_t s = LZX_NUM_CHARS; s < LZX_MAX_MAIN_SYMBOLS; s++) {
        const uint32_t slot = (s - LZX_NUM_CHARS) / LZX_NUM_LENGTH_HEADERS;
        const uint32_t f = slot < LZX_SLOT_TABLE_SIZE ? kLzxSlots.footerBits[slot] : 0;
        const uint32_t header = (s - LZX_NUM_CHARS) % LZX_NUM_LENGTH_HEADERS;
        t.bits[s] = LZX_ENTRY_MATCH | f << 8 |
                    (header == LZX_NUM_LENGTH_HEADERS - 1 ? 0 : LZX_ENTRY_NO_LENGTH);
    }
    return t;
}
static constexpr LzxMainFlags kLzxMainFlags = MakeLzxMainFlags();

static bool LzxReadTrees(LzxDecoder *d) {
    const uint32_t matchSymbols = LZX_NUM_LENGTH_HEADERS * d->slotCount;
    if (!LzxReadLengths(d, LZX_NUM_CHARS, d->previousMainLengths, d->mainLengths)) return false;
    if (!LzxReadLengths(d, matchSymbols, d->previousMainLengths + LZX_NUM_CHARS,
                        d->mainLengths + LZX_NUM_CHARS))
        return false;
    if (!LzxBuildTable(LZX_NUM_CHARS + matchSymbols, d->mainLengths, LZX_MAIN_TABLE_BITS,
                       kLzxMainFlags.bits, d->mainFast))
        return false;
    if (!LzxReadLengths(d, LZX_LENGTH_SYMBOLS, d->previousLengthLengths, d->lengthLengths))
        return false;
    return LzxBuildTable(LZX_LENGTH_SYMBOLS, d->lengthLengths, LZX_LENGTH_TABLE_BITS, nullptr,
                         d->lengthFast);
}

static bool LzxReadAlignedTree(LzxDecoder *d) {
    for (uint32_t i = 0; i < LZX_ALIGNED_SYMBOLS; i++)
        d->alignedLengths[i] = static_cast<uint8_t>(LzxReadBits(d, 3));
    if (d->error) return false;
    if (!LzxBuildAlignedTable(d->alignedLengths, d->alignedTable)) return false;
    for (uint32_t i = 0; i < 1u << LZX_ALIGNED_TABLE_BITS; i++)
        d->alignedFast[i] = static_cast<uint16_t>(d->alignedTable[i] << 8 |
                                                  d->alignedLengths[d->alignedTable[i]]);
    return true;
}

// Byte at p of the frame's input; past the bytes the caller guarantees it
// reads as 0 (the caller zeroes its slack, so nothing changes for a stream
// that stays within it).
static uint32_t LzxInputByte(const LzxDecoder *d, const uint8_t *p) {
    return p < d->inputEnd + CODEC_INPUT_SLACK ? *p : 0;
}

static bool LzxBeginUncompressed(LzxDecoder *d) {
    // Step back to the start of the last word the bit reader loaded: the
    // unread bits before it (1 to 16) are padding.
    if (d->cursor - d->inputStart < 2) return false;
    d->cursor -= 2;
    if (d->cursor >= d->inputEnd) return false;
    uint32_t r[LZX_NUM_REPEATS];
    for (uint32_t k = 0; k < LZX_NUM_REPEATS; k++) {
        const uint8_t *p = d->cursor + 4 * k;
        r[k] = LzxInputByte(d, p) | LzxInputByte(d, p + 1) << 8 | LzxInputByte(d, p + 2) << 16 |
               LzxInputByte(d, p + 3) << 24;
    }
    d->R0 = r[0];
    d->R1 = r[1];
    d->R2 = r[2];
    d->cursor += 4 * LZX_NUM_REPEATS;
    return true;
}

bool LzxReadBlockHeader(LzxDecoder *d) {
    if (d->translationPending) {
        d->translationPending = false;
        if (LzxReadBits(d, 1)) {
            uint32_t high = LzxReadBits(d, 16);
            d->translationSize = (high << 16) | LzxReadBits(d, 16);
        } else {
            d->translationSize = 0;
        }
    }
    if (d->blockType == static_cast<int32_t>(LZX_BLOCK_UNCOMPRESSED)) {
        if ((d->blockLength & 1) && d->cursor < d->limit) d->cursor++;
        d->blockType = LZX_BLOCK_NONE;
        LzxBitsInit(d);
    }
    d->blockType = static_cast<int32_t>(LzxReadBits(d, 3));
    uint32_t length = LzxReadBits(d, 8) << 16;
    length |= LzxReadBits(d, 8) << 8;
    length |= LzxReadBits(d, 8);
    d->blockLength = d->blockRemaining = static_cast<int32_t>(length);

    bool ok;
    switch (d->blockType) {
    case LZX_BLOCK_ALIGNED:
        if (!LzxReadAlignedTree(d)) return false;
        [[fallthrough]];
    case LZX_BLOCK_VERBATIM:
        std::memcpy(d->previousMainLengths, d->mainLengths, LzxMainSymbolCount(d));
        std::memcpy(d->previousLengthLengths, d->lengthLengths, LZX_LENGTH_SYMBOLS);
        ok = LzxReadTrees(d);
        break;
    case LZX_BLOCK_UNCOMPRESSED:
        ok = LzxBeginUncompressed(d);
        break;
    default:
        ok = false;
        break;
    }
    if (ok) d->headerState = LZX_IN_BLOCK;
    return ok;
}
