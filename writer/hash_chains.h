// Hash-chain match finder of the encoders' fast levels: the latest position
// of every 4-byte hash, and for each position of the window the previous
// one with the same hash. A search walks that chain from the nearest
// position back, a bounded number of steps, so it costs little and finds
// the nearest of the longer matches; the binary trees of the top levels
// find more, at several times the cost. Matches of 3 bytes only pay when
// near, so for them the latest position of each 3-byte hash is enough.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "writer/input_window.h"

struct ChainMatch {
    uint32_t length;
    uint32_t distance;
};

struct HashChains {
    StreamBytes data;
    size_t size = 0;
    uint32_t maxDistance = 0;   // farthest match allowed
    uint32_t threeReach = 0;    // farthest 3-byte match reported
    uint32_t depth = 0;         // chain links followed per search
    uint32_t niceLength = 0;    // a match this long ends the search
    uint32_t mask = 0;          // of `prev`, a power of two above maxDistance
    size_t next = 0;            // next position to enter
    std::vector<uint32_t> head;  // position + 1 of the latest of each 4-byte hash, 0 for none
    std::vector<uint32_t> head3; // idem, 3-byte hashes
    std::vector<uint32_t> prev;  // position + 1 of the previous one with the same hash
};

// Most matches one search reports.
constexpr uint32_t HASH_CHAINS_MAX_MATCHES = 32;

void HashChainsInit(HashChains &hc, const StreamBytes &data, size_t size, uint32_t maxDistance,
                    uint32_t threeReach, uint32_t depth, uint32_t niceLength);
// Enters every position below `pos` not entered yet, then searches at
// `pos` and enters it. Reports the matches of 3 to maxLength bytes that are
// longer than every nearer one, by increasing length and distance (so each
// is the nearest of its length found), and returns their number.
uint32_t HashChainsFind(HashChains &hc, size_t pos, uint32_t maxLength, ChainMatch *out);
// Enters every position below `pos` not entered yet.
void HashChainsSkip(HashChains &hc, size_t pos);

// Four bytes at p, and multiplicative hashes of their first four or three
// to `bits` bits, for the match finders' head tables.
inline uint32_t Load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint32_t HashFour(uint32_t v, uint32_t bits) { return (v * 2654435761u) >> (32 - bits); }
inline uint32_t HashThree(uint32_t v, uint32_t bits) { return HashFour(v & 0xFFFFFF, bits); }

// Number of equal bytes at a and b, at most `limit`, compared eight at a
// time; reads nothing at or beyond a + limit or b + limit.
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
