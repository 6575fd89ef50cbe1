// Canonical Huffman lookup tables for the LZX trees: a direct table for
// short codes, chained nodes for the longer ones, and symbol decoding from
// them outside the hot loops.
#include <cstring>

#include "codecs/lzx/lzx_internal.h"

bool LzxBuildTable(uint32_t symbolCount, const uint8_t *lengths, uint32_t tableBits,
                   int16_t *table, int16_t (*nodes)[2]) {
    uint32_t count[LZX_MAX_CODE_LENGTH + 1] = {};
    for (uint32_t i = 0; i < symbolCount; i++) {
        if (lengths[i] > LZX_MAX_CODE_LENGTH) return false;
        count[lengths[i]]++;
    }
    // next[k]: the next code of length k, left-aligned in 16 bits.
    uint32_t next[LZX_MAX_CODE_LENGTH + 2];
    next[1] = 0;
    for (uint32_t k = 1; k <= LZX_MAX_CODE_LENGTH; k++)
        next[k + 1] = next[k] + (count[k] << (LZX_MAX_CODE_LENGTH - k));
    const uint32_t tableSize = 1u << tableBits;
    if (next[LZX_MAX_CODE_LENGTH + 1] != 1u << LZX_MAX_CODE_LENGTH) {
        if (next[LZX_MAX_CODE_LENGTH + 1] != 0) return false;
        // No symbol at all: every lookup yields symbol 0, whose length is 0.
        std::memset(table, 0, tableSize * sizeof(int16_t));
        return true;
    }

    const uint32_t dropBits = LZX_MAX_CODE_LENGTH - tableBits;
    // Entries reached only by long codes start empty; short codes overwrite
    // every entry below.
    for (uint32_t i = next[tableBits + 1] >> dropBits; i < tableSize; i++) table[i] = 0;

    uint32_t nextNode = symbolCount;
    for (uint32_t symbol = 0; symbol < symbolCount; symbol++) {
        uint32_t k = lengths[symbol];
        if (k == 0) continue;
        uint32_t code = next[k];
        next[k] += 1u << (LZX_MAX_CODE_LENGTH - k);
        if (k <= tableBits) {
            uint32_t first = code >> dropBits;
            for (uint32_t i = 0; i < 1u << (tableBits - k); i++)
                table[first + i] = static_cast<int16_t>(symbol);
            continue;
        }
        int16_t *entry = &table[code >> dropBits];
        for (uint32_t bit = tableBits; bit < k; bit++) {
            if (*entry == 0) {
                // A complete code has fewer internal nodes than symbols, so
                // this never runs out of the 2N node slots.
                if (nextNode >= 2 * symbolCount) return false;
                nodes[nextNode][0] = nodes[nextNode][1] = 0;
                *entry = static_cast<int16_t>(-static_cast<int32_t>(nextNode));
                nextNode++;
            }
            uint32_t right = (code >> (LZX_MAX_CODE_LENGTH - 1 - bit)) & 1;
            entry = &nodes[-*entry][right];
        }
        *entry = static_cast<int16_t>(symbol);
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

uint32_t LzxDecodeSymbol(LzxDecoder *d, const int16_t *table, const int16_t (*nodes)[2],
                         const uint8_t *lengths, uint32_t tableBits) {
    int32_t entry = table[d->bitBuffer >> (32 - tableBits)];
    uint32_t mask = 1u << (31 - tableBits);
    while (entry < 0 && mask != 0) {
        entry = nodes[-entry][(d->bitBuffer & mask) ? 1 : 0];
        mask >>= 1;
    }
    uint32_t symbol = entry < 0 ? 0 : static_cast<uint32_t>(entry);
    LzxSkipBits(d, lengths[symbol]);
    return symbol;
}

// Deepest leaf below a node, counted in bits from the node (1 for a node
// whose members are both symbols). The chain of a code is at most 16 bits
// long, so the recursion is shallow.
static uint32_t LzxNodeDepth(const int16_t (*nodes)[2], int32_t entry) {
    if (entry >= 0) return 0;
    uint32_t left = LzxNodeDepth(nodes, nodes[-entry][0]);
    uint32_t right = LzxNodeDepth(nodes, nodes[-entry][1]);
    return 1 + (left > right ? left : right);
}

void LzxMakeFastTable(const int16_t *table, const int16_t (*nodes)[2], const uint8_t *lengths,
                      uint32_t tableBits, uint32_t *fast) {
    uint32_t next = 1u << tableBits;  // where the next subtable goes
    for (uint32_t i = 0; i < 1u << tableBits; i++) {
        if (table[i] >= 0) {
            fast[i] = (uint32_t(lengths[table[i]]) << 16) | uint32_t(table[i]);
            continue;
        }
        // Every suffix of `bits` bits walks the chain to its symbol; a
        // shorter code fills all the suffixes that start with it.
        const uint32_t bits = LzxNodeDepth(nodes, table[i]);
        fast[i] = LZX_FAST_SUBTABLE | (bits << 16) | next;
        for (uint32_t suffix = 0; suffix < 1u << bits; suffix++) {
            int32_t entry = table[i];
            for (uint32_t bit = bits; entry < 0 && bit > 0; bit--)
                entry = nodes[-entry][(suffix >> (bit - 1)) & 1];
            fast[next + suffix] = (uint32_t(lengths[entry]) << 16) | uint32_t(entry);
        }
        next += 1u << bits;
    }
}
