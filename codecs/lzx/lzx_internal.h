// LZX decoder internals shared by its source files, its tests and the LZX
// encoder: format constants, position-slot tables, the decoder state and the
// bit reader used outside the hot loops.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/codec.h"
#include "codecs/lzx/lzx.h"

// Format constants (the window sizes are in lzx.h).
constexpr uint32_t LZX_NUM_CHARS = 256;
constexpr uint32_t LZX_MAX_SLOTS = 50;                  // slots of a 2^21 window
constexpr uint32_t LZX_SLOT_TABLE_SIZE = 51;            // slots 0..50
constexpr uint32_t LZX_MAX_MAIN_SYMBOLS = 672;          // 256 + 8 * 52: room for every table
constexpr uint32_t LZX_LENGTH_SYMBOLS = 249;
constexpr uint32_t LZX_PRETREE_SYMBOLS = 20;
constexpr uint32_t LZX_ALIGNED_SYMBOLS = 8;
constexpr uint32_t LZX_MAX_CODE_LENGTH = 16;
constexpr uint32_t LZX_PRETREE_MAX_LENGTH = 15;         // sent in 4 bits
constexpr uint32_t LZX_ALIGNED_MAX_LENGTH = 7;          // sent in 3 bits
constexpr uint32_t LZX_MAIN_TABLE_BITS = 11;
constexpr uint32_t LZX_LENGTH_TABLE_BITS = 8;
constexpr uint32_t LZX_PRETREE_TABLE_BITS = 8;
constexpr uint32_t LZX_ALIGNED_TABLE_BITS = 7;
constexpr uint32_t LZX_MIN_MATCH = 2;
constexpr uint32_t LZX_MAX_MATCH = 257;
constexpr uint32_t LZX_NUM_LENGTH_HEADERS = 8;          // length header 7 means "length tree follows"
constexpr uint32_t LZX_NUM_REPEATS = 3;
constexpr uint32_t LZX_FRAME_SIZE = 32768;
constexpr uint32_t LZX_TRANSLATION_FRAMES = 32768;      // frames translated per stream
constexpr uint32_t LZX_TRANSLATION_MIN_FRAME = 11;      // shorter frames are left alone
constexpr uint32_t LZX_TRANSLATION_TAIL = 10;           // no 0xE8 looked at in the last 10 bytes
// Bytes written below this window position are mirrored behind the window,
// so that a match source running past the window end reads straight on.
constexpr uint32_t LZX_MIRROR_SIZE = 257;
// Spare bytes behind the mirror: the fast loop's copies load whole 16-byte
// pieces, the last of which may reach 15 bytes past a source that ends at
// the mirror's end.
constexpr uint32_t LZX_WINDOW_EXTRA = LZX_MIRROR_SIZE + 16;

constexpr uint32_t LZX_BLOCK_NONE = 0;
constexpr uint32_t LZX_BLOCK_VERBATIM = 1;
constexpr uint32_t LZX_BLOCK_ALIGNED = 2;
constexpr uint32_t LZX_BLOCK_UNCOMPRESSED = 3;

constexpr int32_t LZX_AT_HEADER = 1;
constexpr int32_t LZX_IN_BLOCK = 2;

// Position slots: footer bit count f(s) and base b(s) of each slot.
struct LzxSlotTables {
    uint8_t footerBits[LZX_SLOT_TABLE_SIZE];
    uint32_t base[LZX_SLOT_TABLE_SIZE];        // b(s)
    uint32_t offsetBase[LZX_SLOT_TABLE_SIZE];  // b(s) - 2: base plus footer is the match offset
};

constexpr LzxSlotTables MakeLzxSlotTables() {
    LzxSlotTables t{};
    uint32_t base = 0;
    for (uint32_t s = 0; s < LZX_SLOT_TABLE_SIZE; s++) {
        uint32_t f = s < 4 ? 0 : (s / 2 - 1 < 17 ? s / 2 - 1 : 17);
        t.footerBits[s] = static_cast<uint8_t>(f);
        t.base[s] = base;
        t.offsetBase[s] = base - 2;  // wraps for slots 0 and 1, which never use it
        base += 1u << f;
    }
    return t;
}

inline constexpr LzxSlotTables kLzxSlots = MakeLzxSlotTables();

// Slot count of a window of `windowSize` bytes: the smallest s >= 5 with
// b(s) >= windowSize. 0 for sizes beyond the table.
constexpr uint32_t LzxSlotCount(uint32_t windowSize) {
    uint32_t total = 4;
    for (uint32_t s = 4; s < LZX_SLOT_TABLE_SIZE; s++) {
        total += 1u << kLzxSlots.footerBits[s];
        if (total >= windowSize) return s + 1;
    }
    return 0;
}

// Decode tables: a root of 2^tableBits entries indexed by the next bits of
// the stream. An entry is either a code's whole decode step or a pointer to
// a subtable where only longer codes reach:
// - bits 0-4: the code's length, the bits it takes from the stream;
// - bits 8-12: for a pointer, the subtable's index bits (the stream bits
//   after the root's); for a main-tree match, the footer bit count of its
//   position slot;
// - bit 13 (LZX_ENTRY_NO_LENGTH): a main-tree match with no length code
//   (length header below 7); its value is the index of the empty length
//   entries behind the length table;
// - bits 16-29: the symbol, or for a pointer the subtable's start;
// - bit 30 (LZX_ENTRY_MATCH): a main-tree symbol from 256 up, a match;
// - bit 31 (LZX_ENTRY_SUBTABLE): a pointer.
// Subtable entries hold the code's whole length. A subtable of b bits
// serves at least b + 1 codes (a tree of depth b has that many leaves), so
// the subtables of N symbols need at most N * 2^m / (m + 1) entries, m
// being the deepest possible subtable (16 minus the table bits).
constexpr uint32_t LZX_ENTRY_NO_LENGTH = 0x2000;
constexpr uint32_t LZX_ENTRY_MATCH = 0x40000000;
constexpr uint32_t LZX_ENTRY_SUBTABLE = 0x80000000;
constexpr uint32_t LzxEntrySymbol(uint32_t entry) { return (entry >> 16) & 0x3FFF; }
constexpr uint32_t LzxEntryLength(uint32_t entry) { return entry & 31; }
constexpr uint32_t LzxFastTableSize(uint32_t symbols, uint32_t tableBits) {
    const uint32_t m = LZX_MAX_CODE_LENGTH - tableBits;
    return (1u << tableBits) + (symbols * (1u << m) + m) / (m + 1);
}
constexpr uint32_t LZX_MAIN_FAST_SIZE = LzxFastTableSize(LZX_MAX_MAIN_SYMBOLS, LZX_MAIN_TABLE_BITS);
constexpr uint32_t LZX_LENGTH_FAST_SIZE =
    LzxFastTableSize(LZX_LENGTH_SYMBOLS, LZX_LENGTH_TABLE_BITS);
constexpr uint32_t LZX_PRETREE_FAST_SIZE =
    LzxFastTableSize(LZX_PRETREE_SYMBOLS, LZX_PRETREE_TABLE_BITS);
static_assert(LZX_LENGTH_FAST_SIZE <= LZX_ENTRY_NO_LENGTH, "the empty length entries follow the table");

// Builds of the fast loop and the call translation, each chosen at run
// time where the processor has what it needs: plain code, BMI2 shifts,
// and AVX-512 (BW and VL; VBMI2 too for the translation) as well.
constexpr uint8_t LZX_BUILD_PORTABLE = 0;
constexpr uint8_t LZX_BUILD_BMI2 = 1;
constexpr uint8_t LZX_BUILD_AVX512 = 2;

struct LzxDecoder {
    uint8_t *window;               // windowSize + LZX_WINDOW_EXTRA bytes
    uint32_t windowSize;
    uint32_t windowMask;
    uint32_t R0, R1, R2;
    uint8_t mainLengths[LZX_MAX_MAIN_SYMBOLS];
    uint8_t lengthLengths[LZX_LENGTH_SYMBOLS];
    uint8_t alignedTable[1 << LZX_ALIGNED_TABLE_BITS];
    uint8_t alignedLengths[LZX_ALIGNED_SYMBOLS];
    const uint8_t *cursor;         // next input byte to load
    const uint8_t *limit;          // end of the frame's data plus 4
    const uint8_t *inputStart;     // start of the frame's data
    const uint8_t *inputEnd;       // end of the frame's data
    uint8_t *output;               // the caller's buffer of the current frame
    uint8_t previousMainLengths[LZX_MAX_MAIN_SYMBOLS];
    uint8_t previousLengthLengths[LZX_LENGTH_SYMBOLS];
    uint32_t bitBuffer;            // next input bits, most significant first
    int32_t bitCount;              // valid bits in bitBuffer minus 16
    uint8_t slotCount;
    bool translationPending;
    bool error;                    // the bit reader ran out of input; cleared by a reset
    uint8_t maxBuild;              // the most the fast loop and the call translation may use
                                   // of the processor (LZX_BUILD_*): set to the top by
                                   // LzxCreate, lowered to compare the builds
    bool exactOnly;                // every symbol through the exact loop, none through the
                                   // fast one: false from LzxCreate, set to compare the two
    uint32_t windowPosition;
    uint32_t translationSize;      // 0: call translation off
    uint32_t translationPosition;  // bytes passed through the translation since the reset
    uint32_t frameCounter;
    int32_t blockLength;
    int32_t blockRemaining;
    int32_t blockType;
    int32_t headerState;
    CodecAllocFn alloc;
    CodecFreeFn free;
    // The main and length trees as decode tables (LzxFastLookup): symbol
    // and length with one load for codes up to the table bits, one more for
    // longer codes through a subtable behind the root.
    uint32_t mainFast[LZX_MAIN_FAST_SIZE];
    // The length table is followed, from index LZX_ENTRY_NO_LENGTH, by a
    // root of empty entries (a code of no bits for symbol 0), zeroed with
    // the decoder and never written: where the fast loop looks up the
    // length code of a match that has none.
    uint32_t lengthFast[LZX_ENTRY_NO_LENGTH + (1 << LZX_LENGTH_TABLE_BITS)];
    // The aligned offset table likewise: symbol << 8 | length, the length
    // where the fast loop's shifts and counts take it from.
    uint16_t alignedFast[1 << LZX_ALIGNED_TABLE_BITS];
    // The frame's input from offset swappedFrom to swappedEnd, with the two
    // bytes of each 16-bit word swapped, for the fast loop (swappedFrom
    // UINT32_MAX: not made for this frame yet).
    uint32_t swappedFrom;
    uint32_t swappedEnd;
    uint8_t swapped[CODEC_MAX_BLOCK_SIZE + CODEC_LZX_MARGIN + CODEC_INPUT_SLACK];
};

// The decode table entry for the code at the top of `top`, the next 32
// bits of the stream.
inline uint32_t LzxFastLookup(const uint32_t *fast, uint32_t tableBits, uint32_t top) {
    uint32_t entry = fast[top >> (32 - tableBits)];
    if (entry & LZX_ENTRY_SUBTABLE) {
        const uint32_t bits = (entry >> 8) & 31;
        entry = fast[LzxEntrySymbol(entry) + ((top << tableBits) >> (32 - bits))];
    }
    return entry;
}

// What an LZX CodecHandle points to.
struct LzxHandle {
    uint32_t tag;                  // CODEC_TAG_LZX while alive
    CodecAllocFn alloc;
    CodecFreeFn free;
    uint32_t maxBlockSize;
    LzxDecoder *decoder;
};

inline uint32_t LzxMainSymbolCount(const LzxDecoder *d) {
    return LZX_NUM_CHARS + LZX_NUM_LENGTH_HEADERS * d->slotCount;
}

// Little-endian 16-bit word at p.
inline uint32_t LzxLoadWord(const uint8_t *p) { return p[0] | (uint32_t(p[1]) << 8); }

// Bit reader outside the hot loops: these keep their state in the decoder.
// Starts the bit reader on the input at the cursor (nothing in an
// uncompressed block, nor with fewer than 4 bytes before the limit).
inline void LzxBitsInit(LzxDecoder *d) {
    if (d->blockType == static_cast<int32_t>(LZX_BLOCK_UNCOMPRESSED)) return;
    if (d->limit - d->cursor < 4) return;
    d->bitBuffer = (LzxLoadWord(d->cursor) << 16) | LzxLoadWord(d->cursor + 2);
    d->bitCount = 16;
    d->cursor += 4;
}

// Drops n bits (0 to 16). Running out of input sets the error flag and lets
// the missing bits read as 0.
inline void LzxSkipBits(LzxDecoder *d, uint32_t n) {
    d->bitCount -= static_cast<int32_t>(n);
    d->bitBuffer = n < 32 ? d->bitBuffer << n : 0;
    for (int loads = 0; d->bitCount <= 0 && loads < 2; loads++) {
        if (d->cursor >= d->limit) {
            d->error = true;
            return;
        }
        uint32_t shift = static_cast<uint32_t>(-d->bitCount);
        // Only after an exhausted input can the count sink this low; the
        // bits would land outside the buffer.
        if (shift < 32) d->bitBuffer |= LzxLoadWord(d->cursor) << shift;
        d->cursor += 2;
        d->bitCount += 16;
    }
}

inline uint32_t LzxReadBits(LzxDecoder *d, uint32_t n) {
    uint32_t value = d->bitBuffer >> (32 - n);
    LzxSkipBits(d, n);
    return value;
}

// Table builders. Both succeed for a complete code and for an empty one (all
// lengths 0: every lookup yields symbol 0 with length 0), and fail, leaving
// the table untouched, for anything else. LzxBuildTable fills a decode table
// of LzxFastTableSize(symbolCount, tableBits) entries; `flags`, if given,
// holds bits to add to each symbol's entries.
bool LzxBuildTable(uint32_t symbolCount, const uint8_t *lengths, uint32_t tableBits,
                   const uint32_t *flags, uint32_t *fast);
bool LzxBuildAlignedTable(const uint8_t *lengths, uint8_t *table);

// Decodes one symbol with a decode table of `tableBits` bits from the
// decoder's bit buffer and skips its length.
uint32_t LzxDecodeSymbol(LzxDecoder *d, const uint32_t *fast, uint32_t tableBits);

// Reads what stands between two blocks: translation header, padding, block
// type and length, trees or the uncompressed header. False on any failure.
bool LzxReadBlockHeader(LzxDecoder *d);

// Copies the frame of n bytes that ends at the window position to the
// caller's buffer and undoes the call translation on that copy.
void LzxEmitFrame(LzxDecoder *d, uint32_t n);

