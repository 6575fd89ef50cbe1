// LZX encoder trees: symbol statistics, length-limited Huffman code
// lengths, and the cost of sending a block's trees as pretree-coded
// differences against the previous block's.
#include <algorithm>
#include <cstring>

#include "writer/lzx_encoder.h"

// Sums another set of statistics into this one, for example when several segments form one block.
void LzxStats::Add(const LzxStats &other) {
    for (uint32_t i = 0; i < LZX_MAX_MAIN_CODE; i++) main[i] += other.main[i];
    for (uint32_t i = 0; i < LZX_LENGTH_SYMBOLS; i++) length[i] += other.length[i];
    for (uint32_t i = 0; i < LZX_ALIGNED_SYMBOLS; i++) aligned[i] += other.aligned[i];
    verbatimFooterBits += other.verbatimFooterBits;
    alignedPlainBits += other.alignedPlainBits;
    bytes += other.bytes;
}

// Tallies everything that LzxCompressedBlockBits and LzxMakeTrees need. Footer bits are counted
// for both block types, so either type can be priced later.
void LzxCountItems(const LzxItem *items, size_t count, LzxStats &stats) {
    for (size_t i = 0; i < count; i++) {
        const LzxItem &it = items[i];
        if (it.length == 0) {
            stats.main[it.literal]++;
            stats.bytes++;
            continue;
        }
        stats.bytes += it.length;
        uint32_t slot = LzxSlotOf(it.offset);
        // Lengths of LZX_MIN_MATCH + 7 and above share header 7 and add a length symbol. Example:
        // LZX_MIN_MATCH + 10 gives header 7 and length symbol 3.
        uint32_t header = std::min<uint32_t>(it.length - LZX_MIN_MATCH, 7);
        stats.main[LZX_NUM_CHARS + 8 * slot + header]++;
        if (header == 7) stats.length[it.length - LZX_MIN_MATCH - 7]++;
        if (slot < 4) continue;
        uint32_t f = kLzxSlots.footerBits[slot];
        stats.verbatimFooterBits += f;
        // Footers shorter than 3 bits are sent wholly plain even in aligned blocks.
        if (f >= 3) {
            stats.alignedPlainBits += f - 3;
            stats.aligned[it.offset & 7]++;
        } else {
            stats.alignedPlainBits += f;
        }
    }
}

void LzxMakeLengths(const uint32_t *freq, uint32_t n, uint32_t maxLength, uint8_t *lengths) {
    std::memset(lengths, 0, n);
    std::vector<uint32_t> used;
    for (uint32_t i = 0; i < n; i++)
        if (freq[i]) used.push_back(i);
    // With no symbols used, every length stays 0.
    if (used.empty()) return;
    if (used.size() == 1) {
        // A single code of length 1 is incomplete; pair it with a neighbour.
        lengths[used[0]] = 1;
        // The partner is symbol 1 when the used symbol is 0, and symbol 0 otherwise. This needs n
        // of at least 2.
        lengths[used[0] == 0 ? 1 : 0] = 1;
        return;
    }
    // The weights are copied because a retry flattens them.
    std::vector<uint64_t> weight(used.size());
    for (size_t i = 0; i < used.size(); i++) weight[i] = freq[used[i]];
    const size_t leaves = used.size();
    std::vector<uint32_t> order(leaves), parent(2 * leaves), depth(2 * leaves);
    std::vector<uint64_t> w(2 * leaves);
    for (;;) {
        for (size_t i = 0; i < leaves; i++) order[i] = static_cast<uint32_t>(i);
        // Ties are broken by symbol index, so equal statistics always give the same lengths.
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return weight[a] != weight[b] ? weight[a] < weight[b] : a < b;
        });
        for (size_t i = 0; i < leaves; i++) w[i] = weight[order[i]];
        // Two-queue Huffman: sorted leaves and internal nodes in creation order.
        size_t leaf = 0, inner = leaves, next = leaves;
        // Takes the lighter of the next leaf and the oldest unmerged inner node, preferring the
        // leaf on a tie. Inner nodes are made in nondecreasing weight, so that queue stays sorted.
        auto take = [&]() -> size_t {
            if (leaf < leaves && (inner >= next || w[leaf] <= w[inner])) return leaf++;
            return inner++;
        };
        // L leaves need L - 1 merges, so the root is node 2L - 2.
        while (next < 2 * leaves - 1) {
            size_t a = take(), b = take();
            w[next] = w[a] + w[b];
            parent[a] = parent[b] = static_cast<uint32_t>(next);
            next++;
        }
        const size_t root = 2 * leaves - 2;
        depth[root] = 0;
        uint32_t longest = 0;
        // A parent always has a higher index than its children. Going downward from the root
        // therefore sets every parent's depth before its children read it.
        for (size_t i = root; i-- > 0;) {
            depth[i] = depth[parent[i]] + 1;
            if (i < leaves) longest = std::max(longest, depth[i]);
        }
        if (longest <= maxLength) {
            for (size_t i = 0; i < leaves; i++)
                lengths[used[order[i]]] = static_cast<uint8_t>(depth[i]);
            return;
        }
        // Too deep: flatten the distribution and build again.
        for (auto &x : weight) x = (x >> 1) | 1;
    }
}

// Builds canonical codes in symbol order from the lengths alone, as a decoder would. Example:
// lengths 2, 1, 3, 3 give the first codes 0, 2 and 6 for lengths 1, 2 and 3. The codes come out as
// 2, 0, 6 and 7.
void LzxMakeCodes(const uint8_t *lengths, uint32_t n, uint16_t *codes) {
    uint32_t count[LZX_MAX_CODE_LENGTH + 1] = {};
    for (uint32_t i = 0; i < n; i++) count[lengths[i]]++;
    // Unused symbols must not shift the codes of the used ones.
    count[0] = 0;
    uint32_t next[LZX_MAX_CODE_LENGTH + 1] = {};
    uint32_t code = 0;
    for (uint32_t k = 1; k <= LZX_MAX_CODE_LENGTH; k++) {
        code = (code + count[k - 1]) << 1;
        next[k] = code;
    }
    for (uint32_t i = 0; i < n; i++)
        codes[i] = lengths[i] ? static_cast<uint16_t>(next[lengths[i]]++) : 0;
}

void LzxMakeTrees(const LzxStats &stats, uint32_t slotCount, bool aligned, LzxTrees &trees) {
    // Only the main symbols of the window's slots get lengths.
    LzxMakeLengths(stats.main, LZX_NUM_CHARS + 8 * slotCount, LZX_MAX_CODE_LENGTH, trees.main);
    LzxMakeLengths(stats.length, LZX_LENGTH_SYMBOLS, LZX_MAX_CODE_LENGTH, trees.length);
    if (aligned)
        LzxMakeLengths(stats.aligned, LZX_ALIGNED_SYMBOLS, LZX_ALIGNED_MAX_LENGTH, trees.aligned);
    else
        std::memset(trees.aligned, 0, sizeof(trees.aligned));
}

void LzxPretreeOps(const uint8_t *previous, const uint8_t *current, uint32_t n,
                   std::vector<LzxPretreeOp> &ops) {
    auto delta = [&](uint32_t i, uint8_t value) {
        // Each length is sent as (previous - current) mod 17. Example: previous 3 and current 5
        // give 15.
        return static_cast<uint8_t>((previous[i] + 17 - value) % 17);
    };
    uint32_t i = 0;
    while (i < n) {
        uint32_t run = 1;
        while (i + run < n && current[i + run] == current[i]) run++;
        // Zero runs use symbol 18 for 20 to 51 zeros, with 5 extra bits, and symbol 17 for 4 to
        // 19, with 4 extra bits. Example: 60 zeros become an 18 with extra 31 and then a 17 with
        // extra 5.
        if (current[i] == 0 && run >= 4) {
            while (run >= 20) {
                uint32_t take = std::min<uint32_t>(run, 51);
                ops.push_back({18, 5, static_cast<uint8_t>(take - 20), 0});
                i += take;
                run -= take;
            }
            if (run >= 4) {
                ops.push_back({17, 4, static_cast<uint8_t>(run - 4), 0});
                i += run;
                run = 0;
            }
        } else if (run >= 4) {
            // Runs of one length whose differences vary benefit most; a run
            // of unchanged lengths is as cheap as single zero differences.
            bool unchanged = true;
            for (uint32_t k = 0; k < run; k++) unchanged &= previous[i + k] == current[i];
            if (!unchanged) {
                while (run >= 4) {
                    uint32_t take = std::min<uint32_t>(run, 5);
                    // Symbol 19 covers 4 or 5 equal lengths, with 1 extra bit. One delta is taken
                    // from the first position and travels as `second`.
                    ops.push_back({19, 1, static_cast<uint8_t>(take - 4), delta(i, current[i])});
                    i += take;
                    run -= take;
                }
            }
        }
        // Remaining lengths, including runs shorter than 4 and unchanged runs, are sent as one
        // delta each.
        for (uint32_t k = 0; k < run; k++, i++) ops.push_back({delta(i, current[i]), 0, 0, 0});
    }
}

void LzxPretreeLengths(const std::vector<LzxPretreeOp> &ops, uint8_t *lengths) {
    uint32_t freq[LZX_PRETREE_SYMBOLS] = {};
    for (const auto &op : ops) {
        freq[op.symbol]++;
        // The delta carried by a symbol 19 is coded with the same pretree, so it counts toward the
        // frequencies.
        if (op.symbol == 19) freq[op.second]++;
    }
    LzxMakeLengths(freq, LZX_PRETREE_SYMBOLS, LZX_PRETREE_MAX_LENGTH, lengths);
}

// Prices exactly what LzxWriteLengths emits: 4 bits for each pretree length, then each op's code,
// its extra bits and any second code.
static uint64_t LzxRangeBits(const uint8_t *previous, const uint8_t *current, uint32_t n) {
    std::vector<LzxPretreeOp> ops;
    LzxPretreeOps(previous, current, n, ops);
    uint8_t lengths[LZX_PRETREE_SYMBOLS];
    LzxPretreeLengths(ops, lengths);
    uint64_t bits = 4 * LZX_PRETREE_SYMBOLS;
    for (const auto &op : ops) {
        bits += lengths[op.symbol] + op.extraBits;
        if (op.symbol == 19) bits += lengths[op.second];
    }
    return bits;
}

uint64_t LzxCompressedBlockBits(const LzxStats &stats, const LzxTrees &trees,
                                const LzxTrees &previous, uint32_t slotCount, uint32_t type) {
    const uint32_t mainCount = LZX_NUM_CHARS + 8 * slotCount;
    // 3 bits of block type plus 24 bits of block length, as LzxWriteHeader writes them.
    uint64_t bits = 3 + 24;
    // The ranges are priced separately because each is sent with its own pretree, as in
    // LzxWriteCompressed.
    bits += LzxRangeBits(previous.main, trees.main, LZX_NUM_CHARS);
    bits += LzxRangeBits(previous.main + LZX_NUM_CHARS, trees.main + LZX_NUM_CHARS,
                         mainCount - LZX_NUM_CHARS);
    bits += LzxRangeBits(previous.length, trees.length, LZX_LENGTH_SYMBOLS);
    for (uint32_t i = 0; i < mainCount; i++) bits += uint64_t(stats.main[i]) * trees.main[i];
    for (uint32_t i = 0; i < LZX_LENGTH_SYMBOLS; i++)
        bits += uint64_t(stats.length[i]) * trees.length[i];
    if (type == LZX_BLOCK_ALIGNED) {
        // 3 bits for each aligned tree length, then the plain high footer bits, then the coded low
        // ones.
        bits += 3 * LZX_ALIGNED_SYMBOLS + stats.alignedPlainBits;
        for (uint32_t i = 0; i < LZX_ALIGNED_SYMBOLS; i++)
            bits += uint64_t(stats.aligned[i]) * trees.aligned[i];
    } else {
        bits += stats.verbatimFooterBits;
    }
    return bits;
}
