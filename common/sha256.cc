// SHA-256: the stream bookkeeping (buffering, padding, the length field) and
// two block compressions, chosen once per digest in Sha256Init.
//
// - The portable compression follows the algorithm's definition: 64 rounds
//   on the eight working variables a..h, each taking one word of the
//   message schedule. The loop is unrolled whole, and the schedule is kept
//   as its last sixteen words, each computed in the round that uses it.
// - On x86 processors with the SHA extensions, the same rounds run through
//   three instructions: sha256rnds2 does two rounds on a state split over
//   two registers, sha256msg1 and sha256msg2 compute the message schedule
//   four words at a time. Those functions carry a function-level target
//   attribute, so nothing else in the build needs special flags, and are
//   only ever called after CPUID said the processor has the instructions.
//
// Sha256Update hands every run of whole blocks in the caller's buffer to the
// compression in one call; only the head and tail of a call that does not
// line up with the blocks go through the 64-byte buffer.
#include "common/sha256.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define SHA256_HAVE_X86 1
#endif

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes: one constant added in each round.
constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The first 32 bits of the fractional parts of the square roots of the
// first 8 primes: the state a digest starts from.
constexpr uint32_t kInitialState[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

inline uint32_t LoadBigEndian32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void StoreBigEndian32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline uint32_t Rotr(uint32_t x, int n) { return x >> n | x << (32 - n); }

void CompressPortable(uint32_t state[8], const uint8_t *data, size_t blocks) {
    for (; blocks != 0; blocks--, data += SHA256_BLOCK_SIZE) {
        // The schedule's last sixteen words, w[t] at w[t % 16]: each new
        // word replaces w[t - 16], the oldest one it needs.
        uint32_t w[16];
        for (int t = 0; t < 16; t++) w[t] = LoadBigEndian32(data + 4 * t);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        // Unrolled whole, the rotation of a..h below costs no moves.
#pragma GCC unroll 64
        for (int t = 0; t < 64; t++) {
            if (t >= 16) {
                uint32_t w15 = w[(t - 15) & 15], w2 = w[(t - 2) & 15];
                uint32_t s0 = Rotr(w15, 7) ^ Rotr(w15, 18) ^ (w15 >> 3);
                uint32_t s1 = Rotr(w2, 17) ^ Rotr(w2, 19) ^ (w2 >> 10);
                w[t & 15] += s0 + w[(t - 7) & 15] + s1;
            }
            uint32_t sum1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
            // (e & f) ^ (~e & g) and (a & b) ^ (a & c) ^ (b & c), in fewer
            // operations: where e is 1 take f, else g; where a and b
            // differ, c decides, else either.
            uint32_t choose = g ^ (e & (f ^ g));
            uint32_t t1 = h + sum1 + choose + kRoundConstants[t] + w[t & 15];
            uint32_t sum0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
            uint32_t majority = (a & b) | (c & (a ^ b));
            uint32_t t2 = sum0 + majority;
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#if SHA256_HAVE_X86

#define SHA_TARGET __attribute__((target("sha,sse4.1")))

// sha256rnds2 keeps the eight working variables in two registers, named by
// their lanes from the highest: ABEF = (a, b, e, f) and CDGH = (c, d, g, h).
// rnds2(CDGH, ABEF, wk) runs two rounds, with the low two lanes of wk as the
// two rounds' w[t] + k[t], and returns the new ABEF; the new CDGH is the old
// ABEF, since two rounds move a, b to c, d and e, f to g, h. So four rounds
// are two calls with the registers' roles swapped, and no moves between.
SHA_TARGET void CompressShaNi(uint32_t state[8], const uint8_t *data, size_t blocks) {
    // _mm_set_epi32 takes the highest lane first.
    __m128i abef = _mm_set_epi32(int(state[0]), int(state[1]), int(state[4]), int(state[5]));
    __m128i cdgh = _mm_set_epi32(int(state[2]), int(state[3]), int(state[6]), int(state[7]));
    // Reverses the bytes of each 32-bit lane: message words are big-endian.
    const __m128i byteSwap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);

    for (; blocks != 0; blocks--, data += SHA256_BLOCK_SIZE) {
        const __m128i abefStart = abef, cdghStart = cdgh;
        // m[0..3] hold the next sixteen schedule words, w[t] in the lowest lane.
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data)), byteSwap);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16)), byteSwap);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 32)), byteSwap);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 48)), byteSwap);

#pragma GCC unroll 16
        for (int group = 0; group < 16; group++) {
            // Rounds 4 * group .. 4 * group + 3 on w[t] + k[t] from m0.
            __m128i wk = _mm_add_epi32(
                m0, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kRoundConstants + 4 * group)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            // 0x0E moves lanes 3, 2 down to 1, 0: the group's last two words.
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));

            // The four words sixteen positions on, from
            // w[t] = s1(w[t-2]) + w[t-7] + s0(w[t-15]) + w[t-16]:
            // msg1(m0, m1) gives w[t-16] + s0(w[t-15]) for the four t;
            // alignr(m3, m2, 4) shifts the pair m3:m2 right by one lane,
            // giving lanes 1..3 of m2 and lane 0 of m3: the words w[t-7];
            // msg2 adds s1(w[t-2]), computing the upper two lanes from the
            // lower two it has just made, since their w[t-2] are among them.
            if (group < 12) {
                __m128i next = _mm_add_epi32(_mm_sha256msg1_epu32(m0, m1), _mm_alignr_epi8(m3, m2, 4));
                next = _mm_sha256msg2_epu32(next, m3);
                m0 = m1;
                m1 = m2;
                m2 = m3;
                m3 = next;
            } else {
                m0 = m1;
                m1 = m2;
                m2 = m3;
            }
        }
        abef = _mm_add_epi32(abef, abefStart);
        cdgh = _mm_add_epi32(cdgh, cdghStart);
    }

    state[0] = uint32_t(_mm_extract_epi32(abef, 3));
    state[1] = uint32_t(_mm_extract_epi32(abef, 2));
    state[4] = uint32_t(_mm_extract_epi32(abef, 1));
    state[5] = uint32_t(_mm_extract_epi32(abef, 0));
    state[2] = uint32_t(_mm_extract_epi32(cdgh, 3));
    state[3] = uint32_t(_mm_extract_epi32(cdgh, 2));
    state[6] = uint32_t(_mm_extract_epi32(cdgh, 1));
    state[7] = uint32_t(_mm_extract_epi32(cdgh, 0));
}

// CPUID leaf 7 EBX bit 29: the SHA extensions; leaf 1 ECX bits 9 and 19:
// SSSE3 (the byte shuffle) and SSE4.1 (the lane extracts).
bool ProcessorHasSha() {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    if (!(ecx & (1u << 9)) || !(ecx & (1u << 19))) return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & (1u << 29)) != 0;
}

#else

bool ProcessorHasSha() { return false; }

#endif

std::atomic<bool> g_forcePortable{false};

Sha256CompressFn ChooseCompress() {
#if SHA256_HAVE_X86
    if (Sha256HasFastPath() && !g_forcePortable.load(std::memory_order_relaxed)) return CompressShaNi;
#endif
    return CompressPortable;
}

}  // namespace

bool Sha256HasFastPath() {
    static const bool hasSha = ProcessorHasSha();
    return hasSha;
}

void Sha256UsePortable(bool portable) { g_forcePortable.store(portable, std::memory_order_relaxed); }

void Sha256Init(Sha256 *ctx) {
    std::memcpy(ctx->state, kInitialState, sizeof ctx->state);
    ctx->length = 0;
    ctx->buffered = 0;
    ctx->compress = ChooseCompress();
}

void Sha256Update(Sha256 *ctx, const void *data, size_t size) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    ctx->length += size;
    if (ctx->buffered != 0) {
        size_t take = SHA256_BLOCK_SIZE - ctx->buffered;
        if (take > size) take = size;
        std::memcpy(ctx->buffer + ctx->buffered, p, take);
        ctx->buffered += uint32_t(take);
        p += take;
        size -= take;
        if (ctx->buffered < SHA256_BLOCK_SIZE) return;
        ctx->compress(ctx->state, ctx->buffer, 1);
        ctx->buffered = 0;
    }
    size_t blocks = size / SHA256_BLOCK_SIZE;
    if (blocks != 0) ctx->compress(ctx->state, p, blocks);
    p += blocks * SHA256_BLOCK_SIZE;
    size -= blocks * SHA256_BLOCK_SIZE;
    if (size != 0) std::memcpy(ctx->buffer, p, size);
    ctx->buffered = uint32_t(size);
}

void Sha256Final(Sha256 *ctx, uint8_t digest[SHA256_DIGEST_SIZE]) {
    // The message, a 1 bit, zeros up to 8 bytes short of a block boundary,
    // and the message's length in bits as a big-endian 64-bit number; one
    // block more when the tail leaves no room for the 9 bytes.
    const uint64_t bits = ctx->length * 8;
    uint8_t tail[2 * SHA256_BLOCK_SIZE] = {};
    std::memcpy(tail, ctx->buffer, ctx->buffered);
    tail[ctx->buffered] = 0x80;
    size_t tailSize = ctx->buffered + 9 <= SHA256_BLOCK_SIZE ? SHA256_BLOCK_SIZE : 2 * SHA256_BLOCK_SIZE;
    StoreBigEndian32(tail + tailSize - 8, uint32_t(bits >> 32));
    StoreBigEndian32(tail + tailSize - 4, uint32_t(bits));
    ctx->compress(ctx->state, tail, tailSize / SHA256_BLOCK_SIZE);
    for (int i = 0; i < 8; i++) StoreBigEndian32(digest + 4 * i, ctx->state[i]);
    std::memset(ctx, 0, sizeof *ctx);
}

void Sha256Hex(const uint8_t digest[SHA256_DIGEST_SIZE], char out[2 * SHA256_DIGEST_SIZE + 1]) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < SHA256_DIGEST_SIZE; i++) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 15];
    }
    out[2 * SHA256_DIGEST_SIZE] = '\0';
}
