// Match finder of the Quantum encoder: hash chains of 4-byte prefixes over
// the window, plus the latest position of every 3-byte prefix for the
// 3-byte matches, which only reach 4096 bytes back.
#include <algorithm>
#include <cstring>

#include "writer/quantum_encoder.h"

namespace {

constexpr uint32_t HASH4_BITS = 18;
constexpr uint32_t HASH3_BITS = 14;

inline uint32_t Load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint32_t Hash4(const uint8_t *p) { return (Load32(p) * 2654435761u) >> (32 - HASH4_BITS); }
inline uint32_t Hash3(const uint8_t *p) {
    return ((Load32(p) & 0xFFFFFF) * 2654435761u) >> (32 - HASH3_BITS);
}

inline uint32_t MatchLength(const uint8_t *a, const uint8_t *b, uint32_t limit) {
    uint32_t n = 0;
    while (n + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) return n + (__builtin_ctzll(x ^ y) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) n++;
    return n;
}

}  // namespace

void QuantumMatchFinderInit(QuantumMatchFinder &mf, const uint8_t *data, size_t size,
                            uint32_t windowBits, uint32_t depth) {
    mf.data = data;
    mf.size = size;
    mf.windowSize = 1u << windowBits;
    mf.depth = depth;
    mf.head4.assign(size_t(1) << HASH4_BITS, 0);
    mf.head3.assign(size_t(1) << HASH3_BITS, 0);
    mf.chain.assign(std::min<size_t>(mf.windowSize, std::max<size_t>(size, 1)), 0);
}

// Chain slots are taken modulo the chain's length, which is the window size
// or, for a folder smaller than the window, the folder size.
static inline uint32_t &ChainSlot(QuantumMatchFinder &mf, size_t pos) {
    return mf.chain[pos % mf.chain.size()];
}

uint32_t QuantumFindMatches(QuantumMatchFinder &mf, size_t pos, uint32_t maxLength,
                            QuantumMatch *matches) {
    const uint8_t *cur = mf.data + pos;
    const size_t left = mf.size - pos;
    uint32_t count = 0;
    uint32_t best = 2;
    if (left < 4) {
        // Too short for a 4-byte hash: nothing is entered, and the few
        // bytes left are coded as literals.
        return 0;
    }
    const uint32_t reach3 = std::min(mf.windowSize, QUANTUM_MATCH3_REACH);
    uint32_t &h3 = mf.head3[Hash3(cur)];
    if (h3 != 0) {
        size_t cand = h3 - 1;
        size_t offset = pos - cand;
        if (offset <= reach3) {
            uint32_t len = MatchLength(cur, mf.data + cand, maxLength);
            if (len >= 3) {
                matches[count++] = {len, uint32_t(offset)};
                best = len;
            }
        }
    }
    h3 = uint32_t(pos + 1);

    uint32_t &h4 = mf.head4[Hash4(cur)];
    const uint32_t previous = h4;
    h4 = uint32_t(pos + 1);
    uint32_t next = best >= maxLength ? 0 : previous;
    for (uint32_t steps = mf.depth; next != 0 && steps > 0; steps--) {
        size_t cand = next - 1;
        size_t offset = pos - cand;
        if (offset > mf.windowSize || offset == 0) break;
        next = ChainSlot(mf, cand);
        const uint8_t *p = mf.data + cand;
        if (p[best] != cur[best] || Load32(p) != Load32(cur)) continue;
        uint32_t len = MatchLength(cur, p, maxLength);
        if (len > best) {
            // A 4-byte match must reach its position model.
            if (len == 4 && offset > QUANTUM_MATCH4_REACH) continue;
            if (count == QUANTUM_MAX_MATCHES) count--;
            matches[count++] = {len, uint32_t(offset)};
            best = len;
            if (len >= maxLength) break;
        }
    }
    // Entered only now: at exactly the window size back, the candidate's
    // chain slot is the one `pos` takes.
    ChainSlot(mf, pos) = previous;
    return count;
}

void QuantumSkipPosition(QuantumMatchFinder &mf, size_t pos) {
    if (mf.size - pos < 4) return;
    const uint8_t *cur = mf.data + pos;
    mf.head3[Hash3(cur)] = uint32_t(pos + 1);
    uint32_t &h4 = mf.head4[Hash4(cur)];
    ChainSlot(mf, pos) = h4;
    h4 = uint32_t(pos + 1);
}
