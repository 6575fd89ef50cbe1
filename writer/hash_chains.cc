// Hash chains over the whole input, positions entered in order.
#include "writer/hash_chains.h"

#include <algorithm>

namespace {

// The 4-byte head table has 2^18 entries and the 3-byte table 2^14.
constexpr uint32_t HASH4_BITS = 18;
constexpr uint32_t HASH3_BITS = 14;

inline uint32_t Hash4(uint32_t v) { return HashFour(v, HASH4_BITS); }
inline uint32_t Hash3(uint32_t v) { return HashThree(v, HASH3_BITS); }

}  // namespace

void HashChainsInit(HashChains &hc, const StreamBytes &data, size_t size, uint32_t maxDistance,
                    uint32_t threeReach, uint32_t depth, uint32_t niceLength) {
    hc.data = data;
    hc.size = size;
    hc.maxDistance = maxDistance;
    // A 3-byte match is never allowed farther than any match, and each search follows at least one
    // link.
    hc.threeReach = std::min(threeReach, maxDistance);
    hc.depth = std::max<uint32_t>(depth, 1);
    hc.niceLength = niceLength;
    hc.next = 0;
    // Slots for every position within reach, and no more than the input has.
    uint32_t slots = 1;
    while (slots <= std::min<size_t>(maxDistance, size)) slots <<= 1;
    hc.mask = slots - 1;
    hc.head.assign(size_t(1) << HASH4_BITS, 0);
    hc.head3.assign(size_t(1) << HASH3_BITS, 0);
    hc.prev.assign(slots, 0);
}

// Each entered position links to the previous head of its 4-byte hash, while the 3-byte table
// keeps only the latest position. Positions past size - 4 are never entered because their four
// bytes would run past the end, yet `next` still moves on to pos.
void HashChainsSkip(HashChains &hc, size_t pos) {
    // The last three positions have no 4 bytes to hash, and no matches.
    const size_t end = std::min(pos, hc.size >= 3 ? hc.size - 3 : 0);
    for (; hc.next < end; hc.next++) {
        const uint32_t v = Load32(hc.data.At(hc.next));
        uint32_t &head = hc.head[Hash4(v)];
        hc.prev[hc.next & hc.mask] = head;
        head = uint32_t(hc.next + 1);
        hc.head3[Hash3(v)] = uint32_t(hc.next + 1);
    }
    hc.next = std::max(hc.next, pos);
}

// Position pos is entered even when no search follows, as when maxLength is below 3.
uint32_t HashChainsFind(HashChains &hc, size_t pos, uint32_t maxLength, ChainMatch *out) {
    HashChainsSkip(hc, pos);
    if (hc.size - pos < 4) return 0;
    const uint8_t *cur = hc.data.At(pos);
    const uint32_t v = Load32(cur);
    uint32_t &head = hc.head[Hash4(v)];
    uint32_t candidate = head;
    hc.prev[pos & hc.mask] = candidate;
    head = uint32_t(pos + 1);
    uint32_t &head3 = hc.head3[Hash3(v)];
    const uint32_t near = head3;
    head3 = uint32_t(pos + 1);
    hc.next = pos + 1;
    if (maxLength < 3) return 0;

    uint32_t best = 2, count = 0;
    // Stored positions are one more than the real ones, so 0 can mean none. Because the hash may
    // collide, MatchLength checks the bytes.
    if (near != 0 && pos - (near - 1) <= hc.threeReach) {
        const uint32_t len = MatchLength(cur, hc.data.At(near - 1), maxLength);
        if (len >= 3) {
            out[count++] = {len, uint32_t(pos - (near - 1))};
            best = len;
        }
    }
    if (maxLength < 4) return count;
    const uint32_t nice = std::min(hc.niceLength, maxLength);
    for (uint32_t steps = hc.depth; candidate != 0 && steps != 0 && best < nice; steps--) {
        const size_t at = candidate - 1;
        const size_t distance = pos - at;
        // The chain runs from nearest to farthest, so the first link beyond reach ends the walk.
        // Because the ring is larger than maxDistance, the slot of any position within reach still
        // holds its own link.
        if (distance > hc.maxDistance) break;
        const uint8_t *ref = hc.data.At(at);
        // Only a candidate that also matches one byte further can improve.
        if (ref[best] == cur[best] && Load32(ref) == v) {
            // Load32 has already confirmed the first four bytes, so only the bytes after them are
            // compared.
            const uint32_t len = 4 + MatchLength(cur + 4, ref + 4, maxLength - 4);
            if (len > best) {
                best = len;
                // When the list is full, the last and longest entry is replaced by this longer
                // one, so the list stays ordered by length.
                if (count == HASH_CHAINS_MAX_MATCHES) count--;
                out[count++] = {len, uint32_t(distance)};
            }
        }
        candidate = hc.prev[at & hc.mask];
    }
    return count;
}
