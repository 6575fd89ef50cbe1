// Lazy LZX parsing for the fast levels: at each position the longest of
// the three repeated-offset matches and the hash chains' best new match
// are weighed by a rough gain (four units a byte covered, less the bits of
// the offset); the next position is tried too, and a literal goes first
// when the match found there gains clearly more.
#include <algorithm>

#include "writer/lzx_encoder.h"

namespace {

struct LzxCandidate {
    uint32_t length;   // 0: none
    uint32_t offset;   // formatted: 0 to 2 repeated, else distance + 2
    int32_t gain;
};

inline int32_t LzxOffsetBits(uint32_t offset) {
    if (offset < LZX_FIRST_NEW_OFFSET) return offset == 0 ? 0 : 1;
    return 32 - __builtin_clz(offset);
}

inline int32_t LzxGain(uint32_t length, uint32_t offset) {
    return int32_t(4 * length) - LzxOffsetBits(offset);
}

// The best match at `pos`, entering it into the chains.
LzxCandidate LzxBestAt(LzxParser &p, uint32_t pos, uint32_t end, const uint32_t R[3]) {
    LzxCandidate best{0, 0, 0};
    const uint32_t maxLength = std::min<uint32_t>(LZX_MAX_MATCH, end - pos);
    const uint8_t *cur = p.chains.data.At(pos);
    if (maxLength >= LZX_MIN_MATCH) {
        for (uint32_t k = 0; k < LZX_NUM_REPEATS; k++) {
            const uint32_t d = R[k];
            if (d > pos || d > p.chains.maxDistance) continue;
            const uint8_t *ref = p.chains.data.At(pos - d);
            if (ref[0] != cur[0] || ref[1] != cur[1]) continue;
            const uint32_t len = 2 + MatchLength(cur + 2, ref + 2, maxLength - 2);
            const int32_t gain = LzxGain(len, k);
            if (gain > best.gain) best = {len, k, gain};
        }
    }
    if (best.length >= p.niceLength) {
        HashChainsSkip(p.chains, pos + 1);
        return best;
    }
    ChainMatch found[HASH_CHAINS_MAX_MATCHES];
    const uint32_t count = HashChainsFind(p.chains, pos, maxLength, found);
    if (count != 0) {
        const ChainMatch m = found[count - 1];
        const uint32_t offset = m.distance + 2;
        const int32_t gain = LzxGain(m.length, offset);
        if (gain > best.gain) best = {m.length, offset, gain};
    }
    return best;
}

}  // namespace

void LzxLazyParseSegment(LzxParser &p, uint32_t start, uint32_t end, uint32_t R[LZX_NUM_REPEATS],
                         std::vector<LzxItem> &items) {
    const StreamBytes &data = p.chains.data;
    uint32_t pos = start;
    while (pos < end) {
        LzxCandidate match = LzxBestAt(p, pos, end, R);
        if (match.length == 0) {
            items.push_back({0, data[pos], 0});
            pos++;
            continue;
        }
        // A literal first pays when the next position's match gains more
        // than this one by more than the literal costs.
        while (match.length < p.niceLength && pos + 1 < end) {
            LzxCandidate next = LzxBestAt(p, pos + 1, end, R);
            if (next.gain <= match.gain + 4) break;
            items.push_back({0, data[pos], 0});
            pos++;
            match = next;
        }
        items.push_back({uint16_t(match.length), 0, match.offset});
        LzxUpdateRepeats(R, match.offset);
        pos += match.length;
    }
    HashChainsSkip(p.chains, end);
}
