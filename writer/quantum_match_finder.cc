// Match finder of the Quantum encoder: binary trees keyed by 4-byte hashes
// over the window (each position's tree holds the earlier positions with the
// same hash, ordered by the bytes that follow), plus the latest position of
// every 3-byte prefix for the 3-byte matches, which reach 4096 bytes back.
#include <algorithm>
#include <cstring>

#include "writer/quantum_encoder.h"

namespace {

constexpr uint32_t HASH4_BITS = 18;
constexpr uint32_t HASH3_BITS = 14;

inline uint32_t Hash4(const uint8_t *p) { return HashFour(Load32(p), HASH4_BITS); }
inline uint32_t Hash3(const uint8_t *p) { return HashThree(Load32(p), HASH3_BITS); }

// Enters `pos` as the root of its hash's tree, re-hanging the old tree's
// nodes below it, and reports (if `matches` is not null) every candidate
// longer than the best so far. `best` is the longest length already
// reported; maxLength clips what is reported (the block's end), while the
// tree itself compares up to the folder's end so that its order stays true.
uint32_t TreeWalk(QuantumMatchFinder &mf, size_t pos, uint32_t maxLength, uint32_t best,
                  QuantumMatch *matches, uint32_t count) {
    const uint8_t *cur = mf.data.At(pos);
    const uint32_t limit = uint32_t(std::min<size_t>(QUANTUM_MAX_MATCH, mf.size - pos));
    const uint32_t reach3 = std::min(mf.windowSize, QUANTUM_MATCH3_REACH);
    const uint32_t slot = uint32_t(pos % mf.cyclicSize);
    uint32_t *smaller = &mf.tree[2 * size_t(slot)];
    uint32_t *larger = smaller + 1;
    uint32_t lenSmaller = 0, lenLarger = 0;

    uint32_t &head = mf.head4[Hash4(cur)];
    uint32_t next = head;
    head = uint32_t(pos + 1);
    for (uint32_t steps = mf.depth;; steps--) {
        if (next == 0 || steps == 0) {
            *smaller = *larger = 0;
            break;
        }
        const size_t cand = next - 1;
        const uint32_t delta = uint32_t(pos - cand);
        if (delta >= mf.cyclicSize) {  // out of the window
            *smaller = *larger = 0;
            break;
        }
        uint32_t *pair = &mf.tree[2 * size_t(slot >= delta ? slot - delta : slot + mf.cyclicSize - delta)];
        const uint8_t *p = mf.data.At(cand);
        uint32_t len = std::min(lenSmaller, lenLarger);
        len += MatchLength(cur + len, p + len, limit - len);
        if (matches != nullptr) {
            const uint32_t reported = std::min(len, maxLength);
            // Short matches must reach their position models.
            if (reported > best && (reported > 4 || (reported == 4 && delta <= QUANTUM_MATCH4_REACH) ||
                                    (reported == 3 && delta <= reach3))) {
                if (count == QUANTUM_MAX_MATCHES) count--;
                matches[count++] = {reported, delta};
                best = reported;
            }
        }
        if (len >= limit) {
            // Equal as far as the tree looks: the candidate's children
            // become the new root's, and the candidate drops out.
            *smaller = pair[0];
            *larger = pair[1];
            break;
        }
        if (p[len] < cur[len]) {
            *smaller = next;
            smaller = &pair[1];
            next = *smaller;
            lenSmaller = len;
        } else {
            *larger = next;
            larger = &pair[0];
            next = *larger;
            lenLarger = len;
        }
    }
    return count;
}

}  // namespace

void QuantumMatchFinderInit(QuantumMatchFinder &mf, const StreamBytes &data, size_t size,
                            uint32_t windowBits, uint32_t depth) {
    mf.data = data;
    mf.size = size;
    mf.windowSize = 1u << windowBits;
    mf.depth = depth;
    // One slot more than the window, so that a candidate exactly the window
    // size back does not share its slot with the position being entered.
    mf.cyclicSize = uint32_t(std::min<size_t>(mf.windowSize, size) + 1);
    mf.head4.assign(size_t(1) << HASH4_BITS, 0);
    mf.head3.assign(size_t(1) << HASH3_BITS, 0);
    mf.tree.assign(2 * size_t(mf.cyclicSize), 0);
}

uint32_t QuantumFindMatches(QuantumMatchFinder &mf, size_t pos, uint32_t maxLength,
                            QuantumMatch *matches) {
    if (mf.size - pos < 4) return 0;  // the last bytes are coded as literals
    const uint8_t *cur = mf.data.At(pos);
    uint32_t count = 0, best = 2;
    uint32_t &h3 = mf.head3[Hash3(cur)];
    if (h3 != 0) {
        const size_t cand = h3 - 1;
        if (pos - cand <= std::min(mf.windowSize, QUANTUM_MATCH3_REACH)) {
            const uint32_t len = MatchLength(cur, mf.data.At(cand), maxLength);
            if (len >= 3) {
                matches[count++] = {len, uint32_t(pos - cand)};
                best = len;
            }
        }
    }
    h3 = uint32_t(pos + 1);
    return TreeWalk(mf, pos, maxLength, best, matches, count);
}

void QuantumSkipPosition(QuantumMatchFinder &mf, size_t pos) {
    if (mf.size - pos < 4) return;
    mf.head3[Hash3(mf.data.At(pos))] = uint32_t(pos + 1);
    TreeWalk(mf, pos, 0, 0, nullptr, 0);
}
