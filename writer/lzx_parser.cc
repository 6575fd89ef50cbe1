// Near-optimal LZX parsing: a shortest-path search over each segment where
// every position may be reached by a literal, a match at one of the three
// repeated offsets the path carries, or a new match from the match finder,
// priced with the symbol costs of the previous statistics.
#include <algorithm>
#include <cmath>

#include "writer/lzx_encoder.h"

// Costs are kept in sixteenths of a bit, so integer sums can still tell apart fractions of a bit;
// for example 8 bits is 128.
constexpr uint32_t LZX_COST_SCALE = 16;  // costs in 1/16 bit
constexpr uint32_t LZX_INFINITE_COST = 0xFFFFFFFF;
constexpr uint32_t LZX_MAX_SYMBOL_COST = 18 * LZX_COST_SCALE;

// A starting model for when no statistics exist yet: 8 bits for each literal, 10 for each match
// header, 6 for each length symbol and 3 for each aligned symbol. Aligned footers start off.
void LzxDefaultCosts(LzxCostModel &m) {
    for (uint32_t i = 0; i < LZX_MAX_MAIN_CODE; i++)
        m.main[i] = (i < LZX_NUM_CHARS ? 8 : 10) * LZX_COST_SCALE;
    for (auto &c : m.length) c = 6 * LZX_COST_SCALE;
    for (auto &c : m.aligned) c = 3 * LZX_COST_SCALE;
    m.alignedFooters = false;
}

// -log2 of the smoothed frequency, so that unseen symbols stay affordable.
static void LzxEntropyCosts(const uint32_t *freq, uint32_t n, uint32_t *cost) {
    // The prior adds half a count to every symbol. Example: n = 4 with counts summing to 100 makes
    // total 102. A symbol seen 50 times costs log2(102/50.5), about 1.01 bits, so 16. An unseen
    // one costs log2(204), about 7.67 bits, so 123.
    double total = 0;
    for (uint32_t i = 0; i < n; i++) total += freq[i];
    const double prior = 0.5;
    total += prior * n;
    for (uint32_t i = 0; i < n; i++) {
        double bits = std::log2(total / (freq[i] + prior));
        uint32_t c = static_cast<uint32_t>(bits * LZX_COST_SCALE + 0.5);
        // The clamp keeps every cost between 1 bit and LZX_MAX_SYMBOL_COST.
        cost[i] = std::clamp<uint32_t>(c, LZX_COST_SCALE, LZX_MAX_SYMBOL_COST);
    }
}

void LzxCostsFromStats(const LzxStats &stats, uint32_t slotCount, LzxCostModel &m) {
    // Main symbols are the literals followed by 8 length headers per position slot. Symbols past
    // the window's slots are priced at the maximum.
    const uint32_t mainCount = LZX_NUM_CHARS + 8 * slotCount;
    LzxEntropyCosts(stats.main, mainCount, m.main);
    for (uint32_t i = mainCount; i < LZX_MAX_MAIN_CODE; i++) m.main[i] = LZX_MAX_SYMBOL_COST;
    LzxEntropyCosts(stats.length, LZX_LENGTH_SYMBOLS, m.length);
    LzxEntropyCosts(stats.aligned, LZX_ALIGNED_SYMBOLS, m.aligned);
    // Aligned offset blocks pay when the low offset bits are skewed.
    double alignedBits = 0, total = 0;
    for (uint32_t i = 0; i < LZX_ALIGNED_SYMBOLS; i++) {
        total += stats.aligned[i];
        alignedBits += double(stats.aligned[i]) * m.aligned[i] / LZX_COST_SCALE;
    }
    // Aligned blocks are chosen only when coding the low 3 footer bits saves more than 24 bits
    // over sending them plain. Example: 100 footers whose low bits are all 0 cost about 100 bits
    // aligned, and 100 + 24 < 300.
    m.alignedFooters = total > 0 && alignedBits + 24 < 3 * total;
}

void LzxParserInit(LzxParser &p, const StreamBytes &data, uint32_t size, uint32_t windowBits,
                   const LzxLevel &level) {
    p.level = level;
    p.windowSize = 1u << windowBits;
    p.slotCount = LzxSlotCount(p.windowSize);
    p.niceLength = level.niceLength;
    // A nonzero chain depth selects hash chains, which the lazy parser uses. Otherwise the
    // binary-tree finder feeds LzxFindSegmentMatches and LzxParseSegment.
    if (level.chainDepth) {
        // The largest offset a window's position slots can express.
        HashChainsInit(p.chains, data, size, p.windowSize - 3, LZX_FAR_THREE, level.chainDepth,
                       level.niceLength);
        p.finder.data = data;
    } else {
        LzxMatchFinderInit(p.finder, data, size, p.windowSize);
        p.finder.depth = level.treeDepth;
    }
}

void LzxFindSegmentMatches(LzxParser &p, uint32_t start, uint32_t end) {
    const uint32_t n = end - start;
    // The matches for segment position i are matches[matchStart[i]] up to matches[matchStart[i +
    // 1]]. The extra entry closes the last range. This must run over the same segment before
    // LzxParseSegment reads it.
    p.matchStart.resize(n + 1);
    p.matches.clear();
    LzxMatch found[LZX_MAX_MATCH];
    for (uint32_t i = 0; i < n; i++) {
        p.matchStart[i] = static_cast<uint32_t>(p.matches.size());
        uint32_t count = LzxFindMatches(p.finder, start + i, found);
        p.matches.insert(p.matches.end(), found, found + count);
    }
    p.matchStart[n] = static_cast<uint32_t>(p.matches.size());
}

namespace {

// One node per position in the segment. Every edge leads forward, so a node's cost and incoming
// edge are final by the time the loop reaches it.
struct LzxNode {
    uint32_t cost;
    uint16_t length;  // 0: reached by a literal
    uint32_t offset;  // item offset of the edge that reached this node
    uint32_t R[LZX_NUM_REPEATS];
};

// The repeated offsets after an item with `offset`.
inline void LzxApplyOffset(const uint32_t in[3], uint32_t offset, uint32_t out[3]) {
    out[0] = in[0], out[1] = in[1], out[2] = in[2];
    LzxUpdateRepeats(out, offset);
}

inline uint32_t LzxLengthCost(const LzxCostModel &m, uint32_t slot, uint32_t length) {
    uint32_t header = length - LZX_MIN_MATCH;
    if (header < 7) return m.main[LZX_NUM_CHARS + 8 * slot + header];
    return m.main[LZX_NUM_CHARS + 8 * slot + 7] + m.length[header - 7];
}

}  // namespace

void LzxParseSegment(LzxParser &p, uint32_t start, uint32_t end, const LzxCostModel &model,
                     uint32_t R[LZX_NUM_REPEATS], std::vector<LzxItem> &items) {
    const StreamBytes &data = p.finder.data;
    const uint32_t n = end - start;
    const uint32_t maxDistance = p.finder.maxDistance;
    std::vector<LzxNode> nodes(n + 1);
    // Unreached nodes carry an infinite cost, so any real edge replaces it.
    for (auto &node : nodes) node = {LZX_INFINITE_COST, 0, 0, {0, 0, 0}};
    nodes[0].cost = 0;
    nodes[0].length = 0;
    // The path starts from the caller's repeated offsets.
    std::copy(R, R + 3, nodes[0].R);

    // Keeps only the cheapest edge into a node. On equal cost the edge found first stays.
    auto relax = [&](uint32_t to, uint32_t cost, uint32_t length, uint32_t offset) {
        if (cost < nodes[to].cost) {
            nodes[to].cost = cost;
            nodes[to].length = static_cast<uint16_t>(length);
            nodes[to].offset = offset;
        }
    };

    uint32_t skipUntil = 0;
    for (uint32_t i = 0; i < n; i++) {
        LzxNode &node = nodes[i];
        if (i > 0) {
            // The repeated offsets along the best path to this node.
            const LzxNode &from = nodes[i - (node.length ? node.length : 1)];
            if (node.length) LzxApplyOffset(from.R, node.offset, node.R);
            else std::copy(from.R, from.R + 3, node.R);
        }
        // Positions inside a long match that was taken add no edges of their own.
        if (i < skipUntil) continue;
        const uint32_t pos = start + i;
        const uint8_t *cur = data.At(pos);
        relax(i + 1, node.cost + model.main[cur[0]], 0, 0);

        const uint32_t maxLen = std::min<uint32_t>(LZX_MAX_MATCH, n - i);
        // With fewer than LZX_MIN_MATCH bytes left, only literal edges are possible.
        if (maxLen < LZX_MIN_MATCH) continue;

        uint32_t longest = 0, longestOffset = 0;
        for (uint32_t k = 0; k < LZX_NUM_REPEATS; k++) {
            uint32_t d = node.R[k];
            // A repeated offset of 0, one reaching before the stream start, or one past the
            // window's reach cannot match.
            if (d == 0 || d > pos || d > maxDistance) continue;
            // An offset equal to one in an earlier slot gives the same match, which was already
            // tried there.
            if ((k >= 1 && d == node.R[0]) || (k == 2 && d == node.R[1])) continue;
            const uint8_t *ref = data.At(pos - d);
            if (ref[0] != cur[0] || ref[1] != cur[1]) continue;
            uint32_t len = 2;
            while (len < maxLen && ref[len] == cur[len]) len++;
            if (len > longest) longest = len, longestOffset = k;
            // A repeat match this long is taken whole by the long-match step below.
            if (len >= p.niceLength) continue;
            // Each length from LZX_MIN_MATCH up to len gets an edge. The offset is the slot index
            // k, so there is no footer.
            for (uint32_t l = LZX_MIN_MATCH; l <= len; l++)
                relax(i + l, node.cost + LzxLengthCost(model, k, l), l, k);
        }

        const LzxMatch *m = p.matches.data() + p.matchStart[i];
        const LzxMatch *mEnd = p.matches.data() + p.matchStart[i + 1];
        if (m != mEnd) {
            // The finder appends a match only when it is longer than the ones before, so the last
            // one is the longest. It is cut to the end of the segment.
            uint32_t len = std::min(mEnd[-1].length, maxLen);
            if (len > longest) longest = len, longestOffset = mEnd[-1].distance + 2;
        }
        if (longest >= p.niceLength) {
            // A long match is taken as it is: searching inside it would
            // cost time for a gain of a few bits at most.
            uint32_t slot = LzxSlotOf(longestOffset);
            uint32_t cost = node.cost + LzxLengthCost(model, slot, longest);
            // Slots below 4 have no footer bits.
            if (slot >= 4) cost += kLzxSlots.footerBits[slot] * LZX_COST_SCALE;
            relax(i + longest, cost, longest, longestOffset);
            skipUntil = i + longest;
            continue;
        }

        // Lengths up to `covered` already have an edge from an earlier, shorter match in the list.
        // Each later match adds only the lengths beyond it.
        uint32_t covered = LZX_MIN_MATCH;
        for (; m != mEnd; m++) {
            uint32_t len = std::min(m->length, maxLen);
            if (len <= covered) continue;
            uint32_t d = m->distance;
            // The repeated offsets already price this distance for less.
            if (d == node.R[0] || d == node.R[1] || d == node.R[2]) continue;
            uint32_t offset = d + 2;
            uint32_t slot = LzxSlotOf(offset);
            uint32_t f = kLzxSlots.footerBits[slot];
            uint32_t footerCost = f * LZX_COST_SCALE;
            // In aligned blocks, a footer of at least 3 bits sends its low 3 bits through the
            // aligned tree and the rest plain.
            if (model.alignedFooters && f >= 3)
                footerCost = (f - 3) * LZX_COST_SCALE + model.aligned[offset & 7];
            uint32_t base = node.cost + footerCost;
            for (uint32_t l = covered + 1; l <= len; l++)
                relax(i + l, base + LzxLengthCost(model, slot, l), l, offset);
            covered = len;
        }
    }
    {
        LzxNode &last = nodes[n];
        if (n > 0) {
            // The last node is never visited by the loop, so its offsets are derived here. They
            // are handed back so the next segment continues from them.
            const LzxNode &from = nodes[n - (last.length ? last.length : 1)];
            if (last.length) LzxApplyOffset(from.R, last.offset, last.R);
            else std::copy(from.R, from.R + 3, last.R);
        }
        std::copy(last.R, last.R + 3, R);
    }

    size_t first = items.size();
    // Walks back from the end along the chosen edges. This yields items last-first, so they are
    // reversed after.
    for (uint32_t j = n; j > 0;) {
        const LzxNode &node = nodes[j];
        if (node.length == 0) {
            items.push_back({0, data[start + j - 1], 0});
            j--;
        } else {
            items.push_back({node.length, 0, node.offset});
            j -= node.length;
        }
    }
    std::reverse(items.begin() + static_cast<std::ptrdiff_t>(first), items.end());
}
