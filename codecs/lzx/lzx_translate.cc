// Output of a decoded frame: the copy out of the window and the reversal of
// the x86 call translation (absolute call targets back to relative ones),
// done on the caller's copy so the window keeps the bytes matches refer to.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "codecs/lzx/lzx_translate.h"

// Marks the 0xE8 bytes among the 32 at p: bit i for byte p[i].
static inline uint32_t LzxE8Marks(const uint8_t *p) {
#if defined(__SSE2__)
    const __m128i e8 = _mm_set1_epi8(static_cast<char>(0xE8));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, e8))) |
           uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(b, e8))) << 16;
#else
    uint32_t marks = 0;
    for (uint32_t i = 0; i < 32; i++) marks |= uint32_t(p[i] == 0xE8) << i;
    return marks;
#endif
}

// The bytes from k to the stop one at a time, k being past every operand
// translated so far.
static void LzxUntranslateRest(const uint8_t *source, uint8_t *buffer, uint32_t k, uint32_t stop,
                               uint32_t position, uint32_t translationSize) {
    LzxScanCalls(source, k, stop, [&](uint32_t at) {
        LzxUntranslateOperand(source + at + 1, buffer + at + 1, position + at, translationSize);
    });
}

// No 0xE8 is looked at in the last 10 bytes, so the 4 bytes after a
// translated one always lie inside the frame. The 4 bytes after each one
// looked at are skipped, whatever they hold. Both scans read the source,
// not the copy they rewrite, so that no load waits on their stores.

void LzxUntranslateCallsPortable(const uint8_t *source, uint8_t *buffer, uint32_t n, uint32_t position,
                               uint32_t translationSize) {
    if (n < LZX_TRANSLATION_MIN_FRAME) return;
    const uint32_t stop = n - LZX_TRANSLATION_TAIL;
    uint32_t k = 0;   // the next byte to look at
    // 32 bytes a step while the step lies before the stop. The steps do
    // not wait on what the marks of the one before found: an operand that
    // runs into the next step leaves the marks it covers there in `skip`.
    uint64_t skip = 0;
    for (; stop - k >= 32; k += 32) {
        uint64_t marks = LzxE8Marks(source + k) & ~skip;
        skip = 0;
        while (marks != 0) {
            const uint32_t at = static_cast<uint32_t>(__builtin_ctzll(marks));
            LzxUntranslateOperand(source + k + at + 1, buffer + k + at + 1, position + k + at, translationSize);
            // Bits up to the operand's end: at + 5 is at most 36, and the
            // bits from 32 up are the next step's.
            const uint64_t covered = (uint64_t(2) << (at + 4)) - 1;
            marks &= ~covered;
            skip = covered >> 32;
        }
    }
    // The rest past the bytes the last operand covers.
    LzxUntranslateRest(source, buffer, k + static_cast<uint32_t>(__builtin_ctzll(~skip)), stop, position,
                     translationSize);
}

#if defined(__x86_64__) && defined(__GNUC__)
// With AVX-512 (VBMI2 for the compress): the loop over each step's marks
// ended after a number of rounds that varies from step to step, which the
// processor guesses wrong about once per step. Here a compress packs the
// offsets of a run of steps' 0xE8 bytes into a list without any branch,
// and one loop then takes the list in order, skipping those an operand
// covers (rare, so well guessed).
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt"))) static void LzxUntranslateCallsAvx512(
    const uint8_t *source, uint8_t *buffer, uint32_t n, uint32_t position, uint32_t translationSize) {
    const uint32_t stop = n - LZX_TRANSLATION_TAIL;
    constexpr uint32_t kRun = 1024;   // bytes whose offsets one list holds
    // Each step stores 32 offsets, of which the count of its marks stay.
    uint16_t found[kRun + 32];
    const __m256i e8 = _mm256_set1_epi8(static_cast<char>(0xE8));
    const __m512i steps = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                           14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    uint32_t k = 0;      // the next byte to look at
    uint32_t next = 0;   // the first byte past the last operand translated
    while (stop - k >= 32) {
        const uint32_t left = (stop - k) & ~31u;
        const uint32_t runEnd = k + (left < kRun ? left : kRun);
        uint32_t count = 0;
        for (; k < runEnd; k += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source + k));
            const __mmask32 marks = _mm256_cmpeq_epi8_mask(v, e8);
            const __m512i at = _mm512_add_epi16(steps, _mm512_set1_epi16(static_cast<short>(k)));
            _mm512_storeu_si512(found + count, _mm512_maskz_compress_epi16(marks, at));
            count += static_cast<uint32_t>(__builtin_popcount(marks));
        }
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t at = found[i];
            if (at < next) continue;
            LzxUntranslateOperand(source + at + 1, buffer + at + 1, position + at, translationSize);
            next = at + 5;
        }
    }
    LzxUntranslateRest(source, buffer, k > next ? k : next, stop, position, translationSize);
}

static bool LzxHaveAvx512Compress() {
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512vbmi2");
}
#endif

void LzxUntranslateCalls(const uint8_t *source, uint8_t *buffer, uint32_t n, uint32_t position,
                       uint32_t translationSize) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx512 = LzxHaveAvx512Compress();
    if (avx512 && n >= LZX_TRANSLATION_MIN_FRAME)
        return LzxUntranslateCallsAvx512(source, buffer, n, position, translationSize);
#endif
    LzxUntranslateCallsPortable(source, buffer, n, position, translationSize);
}

void LzxEmitFrame(LzxDecoder *d, uint32_t n) {
    if (d->output == nullptr) return;
    // The frame ends at the window position; at position 0 it ended at the
    // window end.
    uint32_t end = d->windowPosition != 0 ? d->windowPosition : d->windowSize;
    std::memcpy(d->output, d->window + end - n, n);
    if (d->translationSize != 0 && d->frameCounter < LZX_TRANSLATION_FRAMES) {
        (d->maxBuild >= LZX_BUILD_AVX512 ? LzxUntranslateCalls : LzxUntranslateCallsPortable)(
            d->window + end - n, d->output, n, d->translationPosition, d->translationSize);
        d->translationPosition += n;
    }
}
