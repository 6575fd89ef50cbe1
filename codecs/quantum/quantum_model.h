// Quantum's adaptive frequency models and slot tables, shared by the decoder
// and the writer's encoder so that both sides adapt in exactly the same way.
#pragma once

#include <cstdint>

#include "codecs/quantum/quantum.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Model sizes and adaptation constants.
constexpr uint32_t QUANTUM_MAX_SYMBOLS = 64;
constexpr uint32_t QUANTUM_SELECTOR_SYMBOLS = 7;
constexpr uint32_t QUANTUM_LITERAL_SYMBOLS = 64;
constexpr uint32_t QUANTUM_LENGTH_SYMBOLS = 27;
constexpr uint32_t QUANTUM_POSITION_SLOTS = 42;
constexpr uint32_t QUANTUM_INCREMENT = 8;        // added to a symbol's frequency per use
constexpr uint32_t QUANTUM_TOTAL_LIMIT = 3800;   // a total above this triggers a rescale
constexpr uint32_t QUANTUM_RESCALES_PER_REBUILD = 50;
constexpr uint32_t QUANTUM_FIRST_REBUILD = 4;    // initial rescale countdown
constexpr uint32_t QUANTUM_MIN_MATCH_LONG = 5;   // shortest match coded with the length model
constexpr uint32_t QUANTUM_MAX_MATCH = 259;
constexpr uint32_t QUANTUM_MATCH3_REACH = 4096;  // 3-byte matches reach this far at most
constexpr uint32_t QUANTUM_MATCH4_REACH = 262144;

// Index of each of the nine models in a coder's model array.
enum QuantumModelIndex : int {
    QUANTUM_MODEL_SELECTOR = 0,
    QUANTUM_MODEL_LITERAL0 = 1,  // literal models 0..3 follow in order
    QUANTUM_MODEL_LENGTH = 5,
    QUANTUM_MODEL_POSITION = 6,   // matches of 5 or more bytes
    QUANTUM_MODEL_POSITION3 = 7,  // 3-byte matches
    QUANTUM_MODEL_POSITION4 = 8,  // 4-byte matches
    QUANTUM_MODEL_COUNT = 9,
};

// Selector values: 0..3 pick a literal model, the rest are match kinds.
constexpr uint32_t QUANTUM_SELECT_MATCH3 = 4;
constexpr uint32_t QUANTUM_SELECT_MATCH4 = 5;
constexpr uint32_t QUANTUM_SELECT_MATCH = 6;

// Room for entry n of the largest model, rounded up to whole 8-lane groups;
// lanes past entry n stay 0 so the vector search can run over whole groups.
constexpr uint32_t QUANTUM_MODEL_ENTRIES = 72;

// Entry i holds the cumulative frequency of entries i..n-1 (so cum[0] is the
// total and cum[n] is 0) and the symbol it stands for. Frequencies stay below
// 3808 + 8, so 16 bits hold them.
struct QuantumModel {
    uint32_t symbolCount;
    uint32_t rescaleCountdown;
    alignas(16) uint16_t cum[QUANTUM_MODEL_ENTRIES];
    uint8_t symbol[QUANTUM_MODEL_ENTRIES];
};

// Extra bits of each position slot and each length slot.
constexpr uint8_t QUANTUM_POSITION_EXTRA[QUANTUM_POSITION_SLOTS] = {
    0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,
    9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 19};
constexpr uint8_t QUANTUM_LENGTH_EXTRA[QUANTUM_LENGTH_SYMBOLS] = {
    0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Base of every slot: the running sum of 2^extra over the slots below it.
void QuantumComputeBases(uint32_t positionBase[QUANTUM_POSITION_SLOTS],
                         uint32_t lengthBase[QUANTUM_LENGTH_SYMBOLS]);

// Symbol counts of the three position models for window bits w (10..21).
constexpr uint32_t QuantumPositionSymbols(uint32_t w) { return 2 * w; }
constexpr uint32_t QuantumPosition3Symbols(uint32_t w) { return 2 * w < 24 ? 2 * w : 24; }
constexpr uint32_t QuantumPosition4Symbols(uint32_t w) { return 2 * w < 36 ? 2 * w : 36; }

// Sets all nine models to their starting state for window bits w.
void QuantumModelsInit(QuantumModel models[QUANTUM_MODEL_COUNT], uint32_t windowBits);
void QuantumModelInit(QuantumModel *model, uint32_t symbolCount);

// Halves the frequencies, or every 50th time (first on the 4th) rebuilds and
// re-sorts the model. Called when the total passes QUANTUM_TOTAL_LIMIT.
void QuantumModelRescale(QuantumModel *model);

// What one coding step learned from a model: the symbol and the cumulative
// frequencies bounding its interval, as they were before the update.
struct QuantumStep {
    uint32_t symbol;
    uint32_t cumHigh;  // cum(i)
    uint32_t cumLow;   // cum(i + 1)
};

// The one coding step both sides share: finds the entry i whose interval
// [cum(i+1), cum(i)) holds the coded value, reports it, then adds the
// increment to cum(0..i) and rescales when the total passes the limit.
// Entries 0 to i are those with cum * scale >= bound (scale at most
// 0x10000, bound at most cum(0) * scale). The encoder passes scale 1 and
// bound cum(i+1) + 1 of the entry it wants. The decoder's target,
// floor((bound - 1) / scale) with bound = (code - low + 1) * cum(0) and
// scale = range, lies below cum(j) exactly when cum(j) * scale >= bound, so
// the decoder need not divide.
//
// Frequencies are at least 1, so cum is strictly decreasing: entries 0 to
// i are exactly those that pass, and they are also the ones the update
// raises. One branch-free pass over `Groups` 8-lane groups compares them
// all; lanes past entry n hold 0 and never pass, so any `Groups` that
// covers entries 0 to n - 1 gives the same result, which lets a caller
// that knows a model's largest size fix the loop at compile time.
template <uint32_t Groups>
inline QuantumStep QuantumModelStepGroups(QuantumModel *model, uint32_t scale, uint32_t bound) {
    static_assert(Groups >= 1 && Groups * 8 < QUANTUM_MODEL_ENTRIES, "groups past the entries");
    // Entry 0 is always raised, so the new total is known before the search.
    const bool rescale = model->cum[0] + QUANTUM_INCREMENT > QUANTUM_TOTAL_LIMIT;
#if defined(__SSE2__)
    // cum * scale in 32-bit lanes with 16-bit multiplies: pairs (cum, 8 *
    // cum) times (scale % 8, scale / 8), summed by pmaddwd. All four fit in
    // a signed 16-bit lane (cum < 3816, scale <= 0x10000), the sums in 28 bits.
    const __m128i split = _mm_set1_epi32(static_cast<int>((scale & 7) | (scale >> 3) << 16));
    const __m128i b = _mm_set1_epi32(static_cast<int>(bound - 1));
    __m128i *cum = reinterpret_cast<__m128i *>(model->cum);
    // Unrolled, so that the groups and their masks stay in registers.
    __m128i c[Groups], m[Groups];
#pragma GCC unroll 8
    for (uint32_t g = 0; g < Groups; g++) {
        c[g] = _mm_load_si128(cum + g);
        const __m128i c8 = _mm_slli_epi16(c[g], 3);
        const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi16(c[g], c8), split);
        const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi16(c[g], c8), split);
        m[g] = _mm_packs_epi32(_mm_cmpgt_epi32(low, b), _mm_cmpgt_epi32(high, b));
    }
    // The set lanes are a prefix: packed to one bit per entry, the highest
    // set bit is entry i.
    uint64_t above = 0;
#pragma GCC unroll 8
    for (uint32_t g = 0; g < Groups; g += 2) {
        const __m128i pair = _mm_packs_epi16(m[g], g + 1 < Groups ? m[g + 1] : _mm_setzero_si128());
        above |= uint64_t(uint32_t(_mm_movemask_epi8(pair))) << (8 * g);
    }
    const uint32_t i = 63 - static_cast<uint32_t>(__builtin_clzll(above));  // cum(0) passes: above != 0
    // Read before the stores below, so that these loads need not wait for them.
    const QuantumStep step{model->symbol[i], model->cum[i], model->cum[i + 1]};
    const __m128i inc = _mm_set1_epi16(QUANTUM_INCREMENT);
#pragma GCC unroll 8
    for (uint32_t g = 0; g < Groups; g++) _mm_store_si128(cum + g, _mm_add_epi16(c[g], _mm_and_si128(m[g], inc)));
#else
    uint32_t count = 0;
    for (uint32_t j = 0; j < Groups * 8; j++) count += model->cum[j] * scale >= bound;
    const uint32_t i = count - 1;
    const QuantumStep step{model->symbol[i], model->cum[i], model->cum[i + 1]};
    for (uint32_t j = 0; j <= i; j++) model->cum[j] = static_cast<uint16_t>(model->cum[j] + QUANTUM_INCREMENT);
#endif
    if (rescale) QuantumModelRescale(model);
    return step;
}

// The same step for a model of any size.
inline QuantumStep QuantumModelStep(QuantumModel *model, uint32_t scale, uint32_t bound) {
    switch ((model->symbolCount + 7) / 8) {
    case 1: return QuantumModelStepGroups<1>(model, scale, bound);
    case 2: return QuantumModelStepGroups<2>(model, scale, bound);
    case 3: return QuantumModelStepGroups<3>(model, scale, bound);
    case 4: return QuantumModelStepGroups<4>(model, scale, bound);
    case 5: return QuantumModelStepGroups<5>(model, scale, bound);
    case 6: return QuantumModelStepGroups<6>(model, scale, bound);
    case 7: return QuantumModelStepGroups<7>(model, scale, bound);
    default: return QuantumModelStepGroups<8>(model, scale, bound);
    }
}

// floor(x / total) for x below 2^28 and totals up to the limit plus one
// increment, as (x * m) >> s with m = ceil(2^s / total), s = 28 +
// ceil(log2 total): the error x * (m * total - 2^s) / 2^s stays below 1 /
// total, so the floor is exact, and x * m stays below 2^58. It replaces the
// two divisions of every interval narrowing.
struct QuantumReciprocal {
    uint32_t multiplier;
    uint32_t shift;
};
constexpr uint32_t QUANTUM_MAX_TOTAL = QUANTUM_TOTAL_LIMIT + QUANTUM_INCREMENT;
struct QuantumReciprocalTable {
    QuantumReciprocal r[QUANTUM_MAX_TOTAL + 1];
};
constexpr QuantumReciprocalTable QuantumMakeReciprocals() {
    QuantumReciprocalTable t{};
    for (uint32_t total = 1; total <= QUANTUM_MAX_TOTAL; total++) {
        uint32_t bits = 0;
        while ((1u << bits) < total) bits++;
        const uint32_t shift = 28 + bits;
        t.r[total] = {static_cast<uint32_t>(((uint64_t(1) << shift) + total - 1) / total), shift};
    }
    return t;
}
inline constexpr QuantumReciprocalTable QUANTUM_RECIPROCALS = QuantumMakeReciprocals();

// The coded entry's share of a range of `range` values (total = cum(0)
// before the step): it starts `low` and ends `high` values above the
// interval's low end. With range > 4 * total (a renormalised range is above
// 0x4000) the share holds at least 4 values.
struct QuantumShare {
    uint32_t low, high;
};
inline QuantumShare QuantumShareOf(uint32_t range, uint32_t total, const QuantumStep &step) {
    // (cum * range) * m is computed as cum * (range * m): the same product
    // (below 2^58), but range * m is ready before the search ends, which
    // takes one multiplication off a decoder's chain from symbol to symbol.
    const QuantumReciprocal r = QUANTUM_RECIPROCALS.r[total];
    const uint64_t scale = uint64_t(range) * r.multiplier;
    return {static_cast<uint32_t>((step.cumLow * scale) >> r.shift),
            static_cast<uint32_t>((step.cumHigh * scale) >> r.shift)};
}

// Narrows the interval [low, high] (range = high - low + 1, total = cum(0)
// before the step) to the coded entry's share, both ends from the old low.
inline void QuantumNarrow(uint32_t &low, uint32_t &high, uint32_t range, uint32_t total,
                          const QuantumStep &step) {
    const QuantumShare share = QuantumShareOf(range, total, step);
    high = (low + share.high - 1) & 0xFFFF;
    low = (low + share.low) & 0xFFFF;
}
