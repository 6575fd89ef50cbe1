// MSZIP decoding tables: the symbol templates, the check that decides which
// codes the classic table builder accepts, our table builder, and
// the fixed-code tables built once per process.
#include <cstring>
#include <mutex>

#include "codecs/mszip/mszip_internal.h"

namespace mszip {

namespace {

constexpr uint32_t Literal(uint32_t byte) { return ENTRY_LITERAL | (byte << 16); }
constexpr uint32_t Based(uint32_t base, uint32_t extra) { return (base << 16) | extra; }

// The standard's length table for symbols 257 to 285, and two invalid
// symbols 286 and 287.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                    33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct SymbolTables {
    uint32_t litlen[288];
    uint32_t dist[32];
    uint32_t precode[19];
    constexpr SymbolTables() : litlen(), dist(), precode() {
        for (uint32_t s = 0; s < 256; s++) litlen[s] = Literal(s);
        litlen[256] = ENTRY_END;
        for (uint32_t s = 257; s < 286; s++) litlen[s] = Based(kLengthBase[s - 257], kLengthExtra[s - 257]);
        litlen[286] = litlen[287] = ENTRY_INVALID;
        for (uint32_t s = 0; s < 30; s++) dist[s] = Based(kDistBase[s], kDistExtra[s]);
        dist[30] = dist[31] = ENTRY_INVALID;
        // Code-length codes: a length, or a run with its repeat count's
        // base and extra bits.
        for (uint32_t s = 0; s < 16; s++) precode[s] = Literal(s);
        precode[16] = ENTRY_REPEAT_PREVIOUS | Based(3, 2);
        precode[17] = Based(3, 3);
        precode[18] = Based(11, 7);
    }
};
constexpr SymbolTables kSymbols;

// Bytes with their bits in reverse order.
struct ByteReversal {
    uint8_t r[256];
    constexpr ByteReversal() : r() {
        for (unsigned b = 0; b < 256; b++)
            for (unsigned i = 0; i < 8; i++) r[b] |= uint8_t(((b >> i) & 1) << (7 - i));
    }
};
constexpr ByteReversal kReversal;

// The table index of canonical codeword `code` of `len` bits (at most 16):
// the codeword bit-reversed, since the stream sends codes first bit lowest.
// Two byte lookups instead of stepping a reversed codeword from one code
// to the next: each code's index is then computed independently of the
// previous one, not at the end of a chain through every code of the table.
inline uint32_t Reversed(uint32_t code, unsigned len) {
    return ((uint32_t(kReversal.r[code & 255]) << 8) | kReversal.r[(code >> 8) & 255]) >> (16 - len);
}

// The code space that a code with these length counts leaves unused, in
// units of a 15-bit codeword, or -1 if it is over-subscribed.
int UnusedSpace(const unsigned count[MAX_CODE_BITS + 1]) {
    int left = 1;
    for (unsigned len = 1; len <= MAX_CODE_BITS; len++) {
        left = 2 * left - int(count[len]);
        if (left < 0) return -1;
    }
    return left;
}

// The entry of a code of `len` bits (at its table's level) for a symbol
// with template `templ` (whose low byte holds the extra bits).
inline uint32_t CodeEntry(uint32_t templ, uint32_t len) { return templ + (len << 8) + len; }

// Replays the classic table allocation for a complete code given by its
// length counts, and tells whether every table fits the area of `slots`
// entries. Only the table sizes are computed; the walk over the codes in
// canonical order, the level bookkeeping and the sub-table widths are those
// of the classic builder.
bool AreaTableFits(const unsigned count[MAX_CODE_BITS + 1], unsigned shortest, unsigned longest,
                   unsigned requestedRoot, unsigned slots) {
    int l = int(requestedRoot);
    if (l < int(shortest)) l = int(shortest);
    if (l > int(longest)) l = int(longest);
    const int g = int(longest);

    // Most codes fit by a wide margin, which a bound shows without the
    // walk. Where no code is longer than two root widths, every sub-table
    // hangs off the root, and one whose longest code has m bits has at most
    // 2^(m - l) slots (its width grows only while the codes left cannot fill
    // it, and its own codes fill it at m bits). The codes of m bits are
    // consecutive, so they end at most ceil(count[m] / 2^(m - l)) + 1
    // sub-tables, and at most count[m].
    if (g <= 2 * l) {
        unsigned bound = 1u << l;
        for (int m = l + 1; m <= g; m++) {
            const unsigned spread = ((count[m] + (1u << (m - l)) - 1) >> (m - l)) + 1;
            bound += (count[m] < spread ? count[m] : spread) << (m - l);
        }
        if (bound <= slots) return true;
    }

    // The first code opens the root table (level 0), whose width the
    // counts decide.
    int j = int(shortest);
    int f = 1 << j;
    if (f > int(count[shortest])) {
        f -= int(count[shortest]);
        while (++j < l) {
            f <<= 1;
            if (f <= int(count[j])) break;
            f -= int(count[j]);
        }
    }
    unsigned used = 1u << j;
    if (used > slots) return false;
    // Codes of up to l bits lie in the root table and open nothing: the
    // walk only counts past them, to the canonical code after them.
    uint32_t next = 0;
    for (int len = int(shortest); len <= l; len++) next += count[len] << (l - len);
    if (next >> l) return true;   // no longer codes
    uint32_t i = 0;               // current code, bit-reversed
    for (int b = 0; b < l; b++) i |= ((next >> b) & 1) << (l - 1 - b);

    unsigned x[MAX_CODE_BITS + 2] = {0};   // code prefix that opened each level's table
    int h = 0;                             // current table level
    int w = 0;                             // bits covered by the levels above
    for (int k = l + 1; k <= g; k++) {
        for (int a = int(count[k]); a-- > 0;) {
            while (k > w + l) {
                h++;
                w += l;
                int z = g - w;
                if (z > l) z = l;
                j = k - w;
                f = 1 << j;
                if (f > a + 1) {
                    f -= a + 1;
                    while (++j < z) {
                        f <<= 1;
                        if (f <= int(count[w + j])) break;
                        f -= int(count[w + j]);
                    }
                }
                used += 1u << j;
                if (used > slots) return false;
                x[h] = i;
            }
            uint32_t bit = 1u << (k - 1);
            while (i & bit) {
                i ^= bit;
                bit >>= 1;
            }
            i ^= bit;
            while (h > 0 && (i & ((1u << w) - 1)) != x[h]) {
                h--;
                w -= l;
            }
        }
    }
    return true;
}

}  // namespace

const uint32_t *const kLitlenSymbols = kSymbols.litlen;
const uint32_t *const kDistSymbols = kSymbols.dist;
const uint32_t *const kPrecodeSymbols = kSymbols.precode;

void CountLengths(const uint8_t *lengths, unsigned n, CodeCounts *counts) {
    // Two histograms, added up after: runs of equal lengths then do not
    // wait on one counter.
    unsigned a[MAX_CODE_BITS + 1] = {0}, b[MAX_CODE_BITS + 1] = {0};
    unsigned s = 0;
    for (; s + 1 < n; s += 2) {
        a[lengths[s]]++;
        b[lengths[s + 1]]++;
    }
    if (s < n) a[lengths[s]]++;
    for (unsigned len = 0; len <= MAX_CODE_BITS; len++) a[len] += b[len];
    SettleCounts(a, counts);
}

void SettleCounts(const unsigned histogram[MAX_CODE_BITS + 1], CodeCounts *counts) {
    counts->shortest = counts->longest = 0;
    for (unsigned len = 0; len <= MAX_CODE_BITS; len++) {
        counts->count[len] = histogram[len];
        if (len == 0 || !histogram[len]) continue;
        if (!counts->shortest) counts->shortest = len;
        counts->longest = len;
    }
}

CodeCheck CheckCounts(const CodeCounts &counts, unsigned areaRoot, unsigned areaSlots) {
    const unsigned *const count = counts.count;
    if (!counts.longest) return CODE_EMPTY;
    const int left = UnusedSpace(count);
    if (left < 0) return CODE_BAD;   // over-subscribed
    if (left > 0) return counts.longest == 1 ? CODE_SINGLE : CODE_BAD;
    return AreaTableFits(count, counts.shortest, counts.longest, areaRoot, areaSlots) ? CODE_OK : CODE_BAD;
}

CodeCheck CheckCode(const uint8_t *lengths, unsigned n, unsigned areaRoot, unsigned areaSlots) {
    CodeCounts counts;
    CountLengths(lengths, n, &counts);
    return CheckCounts(counts, areaRoot, areaSlots);
}

bool BuildTable(uint32_t *table, unsigned capacity, unsigned root, const uint8_t *lengths,
                unsigned n, const uint32_t *symbolEntry) {
    CodeCounts counts;
    CountLengths(lengths, n, &counts);
    return BuildTableCounted(table, capacity, root, lengths, n, counts, symbolEntry);
}

bool BuildTableCounted(uint32_t *table, unsigned capacity, unsigned root, const uint8_t *lengths,
                       unsigned n, const CodeCounts &counts, const uint32_t *symbolEntry) {
    const unsigned *const count = counts.count;
    const unsigned shortest = counts.shortest, longest = counts.longest;
    const uint32_t rootSize = 1u << root;
    if (rootSize > capacity) return false;
    constexpr uint32_t UNUSED = ENTRY_INVALID;
    if (!longest) {
        // An empty code: every pattern is invalid.
        for (uint32_t i = 0; i < rootSize; i++) table[i] = UNUSED | root;
        return true;
    }

    // An over-subscribed code has no table. (Every later step may then
    // assume that no length runs out of codewords.)
    if (UnusedSpace(count) < 0) return false;

    // Symbols by code length, then by value: the canonical code order. The
    // unused symbols (length 0) go first, without a branch on the length,
    // and are skipped.
    unsigned offset[MAX_CODE_BITS + 2];
    offset[0] = 0;
    for (unsigned len = 0; len <= MAX_CODE_BITS; len++) offset[len + 1] = offset[len] + count[len];
    uint16_t sortedAll[288];
    for (unsigned s = 0; s < n; s++) sortedAll[offset[lengths[s]]++] = uint16_t(s);
    const uint16_t *const sorted = sortedAll + count[0];

    // The root grows from 2^shortest slots, doubling after each length by
    // copying itself: a code's entry then sits at every slot whose low bits
    // are its reversed codeword, as it must, and slots that no code takes
    // (the spare pattern of a single one-bit code) stay invalid.
    uint32_t size = 1u << (shortest < root ? shortest : root);
    for (uint32_t i = 0; i < size; i++) table[i] = UNUSED | root;
    uint32_t code = 0;    // the next canonical codeword
    unsigned index = 0;   // into `sorted`
    unsigned len = shortest;
    for (; len <= root; len++) {
        for (const unsigned end = index + count[len]; index < end; index++, code++)
            table[Reversed(code, len)] = CodeEntry(symbolEntry[sorted[index]], len);
        code <<= 1;
        if (len < root && size < rootSize) {
            std::memcpy(table + size, table, size * sizeof *table);
            size *= 2;
        }
    }

    // Longer codes: a sub-table per root prefix, wide enough for the codes
    // that share the prefix; each entry is repeated every 2^(its bits) slots.
    uint32_t nextFree = rootSize;
    uint32_t curPrefix = ~0u, subStart = 0, subBits = 0;
    unsigned remaining[MAX_CODE_BITS + 1];
    std::memcpy(remaining, count, sizeof remaining);
    for (; len <= longest; len++) {
        for (const unsigned end = index + count[len]; index < end; index++, code++) {
            const uint32_t reversed = Reversed(code, len);
            const uint32_t prefix = reversed & (rootSize - 1);
            if (prefix != curPrefix) {
                curPrefix = prefix;
                unsigned bits = len - root;
                int left = 1 << bits;
                while (bits + root < longest) {
                    left -= int(remaining[bits + root]);
                    if (left <= 0) break;
                    bits++;
                    left <<= 1;
                }
                subBits = bits;
                subStart = nextFree;
                if (nextFree + (1u << bits) > capacity) return false;
                nextFree += 1u << bits;
                table[prefix] = ENTRY_SUBTABLE | (subStart << 16) | (bits << 8) | root;
            }
            const uint32_t cl = len - root;
            const uint32_t e = CodeEntry(symbolEntry[sorted[index]], cl);
            for (uint32_t i = reversed >> root; i < (1u << subBits); i += 1u << cl) table[subStart + i] = e;
            remaining[len]--;
        }
        code <<= 1;
    }
    return true;
}

const DecodeTables &GetFixedTables() {
    static DecodeTables tables;
    static std::once_flag once;
    std::call_once(once, [] {
        uint8_t lengths[288];
        for (unsigned s = 0; s < 144; s++) lengths[s] = 8;
        for (unsigned s = 144; s < 256; s++) lengths[s] = 9;
        for (unsigned s = 256; s < 280; s++) lengths[s] = 7;
        for (unsigned s = 280; s < 288; s++) lengths[s] = 8;
        BuildTable(tables.litlen, 1u << LITLEN_ROOT, LITLEN_ROOT, lengths, 288, kSymbols.litlen);
        // 30 five-bit codes; the code's two spare patterns are symbols 30
        // and 31 here, whose templates are invalid codes.
        uint8_t distLengths[32];
        std::memset(distLengths, 5, sizeof distLengths);
        BuildTable(tables.dist, 1u << DIST_ROOT, DIST_ROOT, distLengths, 32, kSymbols.dist);
    });
    return tables;
}

}  // namespace mszip
