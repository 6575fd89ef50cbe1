// Canonical Huffman decode tables for the LZX trees, built by sorting the
// symbols by code length and filling each code's run of entries in turn,
// and symbol decoding from them outside the hot loops.
#include <cstring>

#include "codecs/lzx/lzx_internal.h"

// Writes `entry` to the span entries at p, a power of two: two at a time
// where there are that many.
static inline void LzxFillEntries(uint32_t *p, uint32_t span, uint32_t entry) {
    if (span == 1) {
        *p = entry;
        return;
    }
    const uint64_t pair = uint64_t(entry) << 32 | entry;
    for (uint32_t j = 0; j < span; j += 2) std::memcpy(p + j, &pair, 8);
}

bool LzxBuildTable(uint32_t symbolCount, const uint8_t *lengths, uint32_t tableBits,
                   const uint32_t *flags, uint32_t *fast) {
    // Counted in four histograms, summed after: runs of equal lengths are
    // the rule, and one histogram would make each count wait for the one
    // before it.
    uint32_t counts[4][LZX_MAX_CODE_LENGTH + 1] = {};
    uint32_t i = 0;
    for (; i + 4 <= symbolCount; i += 4) {
        if (lengths[i] > LZX_MAX_CODE_LENGTH || lengths[i + 1] > LZX_MAX_CODE_LENGTH ||
            lengths[i + 2] > LZX_MAX_CODE_LENGTH || lengths[i + 3] > LZX_MAX_CODE_LENGTH)
            return false;
        counts[0][lengths[i]]++;
        counts[1][lengths[i + 1]]++;
        counts[2][lengths[i + 2]]++;
        counts[3][lengths[i + 3]]++;
    }
    for (; i < symbolCount; i++) {
        if (lengths[i] > LZX_MAX_CODE_LENGTH) return false;
        counts[0][lengths[i]]++;
    }
    uint32_t count[LZX_MAX_CODE_LENGTH + 1];
    for (uint32_t k = 0; k <= LZX_MAX_CODE_LENGTH; k++)
        count[k] = counts[0][k] + counts[1][k] + counts[2][k] + counts[3][k];
    // The code space the lengths take, in units of the longest code.
    uint32_t space = 0;
    for (uint32_t k = 1; k <= LZX_MAX_CODE_LENGTH; k++) space += count[k] << (LZX_MAX_CODE_LENGTH - k);
    const uint32_t tableSize = 1u << tableBits;
    if (space != 1u << LZX_MAX_CODE_LENGTH) {
        if (space != 0) return false;
        // No symbol at all: every lookup yields symbol 0, whose length is 0.
        std::memset(fast, 0, tableSize * sizeof(uint32_t));
        return true;
    }

    // The symbols in code order: by length, then by symbol. Canonical codes
    // rise along this order, so each code's entries follow the previous
    // code's, in the root and in each subtable alike.
    uint16_t sorted[LZX_MAX_MAIN_SYMBOLS];
    uint32_t start[LZX_MAX_CODE_LENGTH + 1];
    start[1] = 0;
    for (uint32_t k = 1; k < LZX_MAX_CODE_LENGTH; k++) start[k + 1] = start[k] + count[k];
    for (uint32_t symbol = 0; symbol < symbolCount; symbol++)
        if (lengths[symbol] != 0) sorted[start[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
    auto entryOf = [&](uint32_t symbol, uint32_t length) {
        return symbol << 16 | length | (flags != nullptr ? flags[symbol] : 0);
    };

    // Codes up to the table bits: each fills 2^(tableBits - length) root
    // entries, one run after the other.
    uint32_t next = 0;   // next symbol of `sorted`
    uint32_t pos = 0;    // next root entry
    for (uint32_t k = 1; k <= tableBits; k++) {
        const uint32_t span = 1u << (tableBits - k);
        for (uint32_t c = 0; c < count[k]; c++) {
            const uint32_t entry = entryOf(sorted[next++], k);
            LzxFillEntries(fast + pos, span, entry);
            pos += span;
        }
    }

    // The root entries left are prefixes of longer codes, each the start of
    // a subtable. A subtable takes the fewest bits whose level the codes
    // under its prefix fill: going down a level doubles the free places,
    // and the codes of that length (those left, in order) take them.
    const uint32_t capacity = LzxFastTableSize(symbolCount, tableBits);
    uint32_t sub = tableSize;   // where the next subtable goes
    uint32_t k = tableBits + 1;
    while (pos < tableSize) {
        uint32_t bits = 0;
        int32_t free = 1;
        do {
            bits++;
            free = 2 * free - static_cast<int32_t>(count[tableBits + bits]);
        } while (free > 0 && tableBits + bits < LZX_MAX_CODE_LENGTH);
        const uint32_t size = 1u << bits;
        // Never met for a complete code (see LzxFastTableSize).
        if (sub + size > capacity) return false;
        fast[pos++] = LZX_ENTRY_SUBTABLE | sub << 16 | bits << 8;
        for (uint32_t filled = 0; filled < size;) {
            while (count[k] == 0) k++;
            count[k]--;
            const uint32_t entry = entryOf(sorted[next++], k);
            const uint32_t span = 1u << (tableBits + bits - k);
            LzxFillEntries(fast + sub + filled, span, entry);
            filled += span;
        }
        sub += size;
    }
    return true;
}

bool LzxBuildAlignedTable(const uint8_t *lengths, uint8_t *table) {
    constexpr uint32_t kBits = LZX_ALIGNED_TABLE_BITS;
    uint32_t space = 0;
    for (uint32_t i = 0; i < LZX_ALIGNED_SYMBOLS; i++) {
        if (lengths[i] > kBits) return false;
        if (lengths[i]) space += 1u << (kBits - lengths[i]);
    }
    if (space != 0 && space != 1u << kBits) return false;
    std::memset(table, 0, 1u << kBits);
    uint32_t code = 0;
    for (uint32_t k = 1; k <= kBits; k++) {
        for (uint32_t symbol = 0; symbol < LZX_ALIGNED_SYMBOLS; symbol++) {
            if (lengths[symbol] != k) continue;
            uint32_t span = 1u << (kBits - k);
            std::memset(table + code, static_cast<int>(symbol), span);
            code += span;
        }
    }
    return true;
}

uint32_t LzxDecodeSymbol(LzxDecoder *d, const uint32_t *fast, uint32_t tableBits) {
    const uint32_t entry = LzxFastLookup(fast, tableBits, d->bitBuffer);
    LzxSkipBits(d, LzxEntryLength(entry));
    return LzxEntrySymbol(entry);
}
