// Binary-tree match finder for the LZX encoder: every position of the
// window is a node of a tree per 3-byte hash, ordered by the bytes that
// follow, so one descent yields the longest match at each distance range.
#include <algorithm>

#include "writer/lzx_encoder.h"

constexpr uint32_t LZX_HASH_BITS = 18;
constexpr uint32_t LZX_NO_POSITION = 0xFFFFFFFF;
constexpr uint32_t LZX_HASH_BYTES = 3;

static inline uint32_t LzxHash3(const uint8_t *p) {
    uint32_t v = p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    return (v * 0x9E3779B1u) >> (32 - LZX_HASH_BITS);
}

void LzxMatchFinderInit(LzxMatchFinder &mf, const StreamBytes &data, uint32_t size,
                        uint32_t windowSize) {
    mf.data = data;
    mf.size = size;
    // The largest offset a window's position slots can express.
    mf.maxDistance = windowSize - 3;
    // The tree only needs the nodes within reach of a match.
    uint32_t cyclic = 1;
    while (cyclic < std::min<uint32_t>(windowSize, std::max<uint32_t>(size, 1))) cyclic <<= 1;
    mf.cyclicMask = cyclic - 1;
    mf.head.assign(size_t(1) << LZX_HASH_BITS, LZX_NO_POSITION);
    mf.tree.assign(size_t(2) * cyclic, LZX_NO_POSITION);
}

uint32_t LzxFindMatches(LzxMatchFinder &mf, uint32_t pos, LzxMatch *out) {
    const uint32_t lenLimit = std::min<uint32_t>(LZX_MAX_MATCH, mf.size - pos);
    if (lenLimit < LZX_HASH_BYTES) return 0;
    const uint8_t *cur = mf.data.At(pos);
    uint32_t h = LzxHash3(cur);
    uint32_t candidate = mf.head[h];
    mf.head[h] = pos;
    uint32_t *ptr0 = &mf.tree[2 * size_t(pos & mf.cyclicMask) + 1];
    uint32_t *ptr1 = &mf.tree[2 * size_t(pos & mf.cyclicMask)];
    uint32_t len0 = 0, len1 = 0, best = LZX_MIN_MATCH, found = 0;
    for (uint32_t depth = mf.depth;; depth--) {
        if (candidate == LZX_NO_POSITION || pos - candidate > mf.maxDistance || depth == 0) {
            *ptr0 = *ptr1 = LZX_NO_POSITION;
            break;
        }
        const uint8_t *pb = mf.data.At(candidate);
        uint32_t *pair = &mf.tree[2 * size_t(candidate & mf.cyclicMask)];
        uint32_t len = std::min(len0, len1);
        if (pb[len] == cur[len]) {
            while (++len < lenLimit && pb[len] == cur[len]) {
            }
            if (len > best) {
                best = len;
                out[found++] = {len, pos - candidate};
            }
            if (len == lenLimit) {
                // Equal as far as we can see: take the node's place.
                *ptr1 = pair[0];
                *ptr0 = pair[1];
                break;
            }
        }
        if (pb[len] < cur[len]) {
            *ptr1 = candidate;
            ptr1 = pair + 1;
            candidate = *ptr1;
            len1 = len;
        } else {
            *ptr0 = candidate;
            ptr0 = pair;
            candidate = *ptr0;
            len0 = len;
        }
    }
    return found;
}
