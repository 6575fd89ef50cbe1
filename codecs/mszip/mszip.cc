// MSZIP decoder: the codec operations and the deflate decoding
// of one data block, with the caller's 32768-byte output buffer as the
// window.
//
// Speed without changing what is observable (the bytes produced, which
// inputs fail, zero bits past the end of the input):
// - a 64-bit bit buffer refilled a word at a time while at least 8 input
//   bytes remain, without a branch; nearer the end it takes one byte at a
//   time and supplies zero bytes past the end;
// - one table lookup per code for codes up to 11 (literal/length) or 8
//   (distance) bits, with entries that carry the bits to drop, the extra
//   bits and the base value; tables built by doubling the root (see
//   mszip_tables.cc);
// - a fast loop for the bulk of a Huffman block, entered while at least 22
//   input bytes and 300 output bytes remain, so that it needs no bounds
//   checks; the rest of the block goes through the exact one-symbol-at-a-
//   time path. A round of the loop decodes up to three literals, or up to
//   two literals and a match, mostly from one refill, drops each code's bits
//   as soon as its entry is loaded (before testing what kind it is), and
//   looks up the next code before the match copy so that the table load
//   overlaps it;
// - match copies in whole 8-byte pieces, at least 40 bytes whatever the
//   length, so that they write past the match's end. Where the block is
//   decoded over its own window (Decompress), the bytes beyond the cursor
//   are the previous block's history, so before the loop they are copied
//   aside, matches that reach into the previous block read that copy, and
//   the bytes past the cursor are put back when the loop ends. Where the
//   caller hands over two windows in turn (DecompressFrom, as the reader
//   does), matches read the previous block where it is, nothing is copied
//   aside, and only after a block shorter than the window are the previous
//   window's bytes past it copied over. Either way the window holds the
//   same bytes after every call as with exact copies in one buffer;
// - a second build of the block decoder for processors with BMI2, chosen at
//   run time.
#include "codecs/mszip/mszip.h"

#include <cstddef>
#include <cstring>

#include "codecs/copy.h"
#include "codecs/mszip/mszip_internal.h"

namespace mszip {

namespace {

#if defined(__GNUC__)
#define ALWAYS_INLINE inline __attribute__((always_inline))
#define NOINLINE __attribute__((noinline))
#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define ALWAYS_INLINE inline
#define NOINLINE
#define LIKELY(x) (x)
#define UNLIKELY(x) (x)
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline uint64_t Load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}
#else
inline uint64_t Load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
#endif

constexpr uint8_t kPrecodeOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Copies `length` bytes from `src` to `dst` in 16-, 8- or 4-byte pieces,
// each loaded before it is stored. Exact (nothing written past dst + length)
// and the same as a byte-by-byte forward copy provided the two lie at least
// 16 bytes apart, or the ranges do not overlap.
ALWAYS_INLINE void ChunkCopy(uint8_t *dst, const uint8_t *src, size_t length) {
    if (length >= 16) {
        uint8_t *const end = dst + length;
        const uint8_t *const srcEnd = src + length;
        do {
            CodecCopy16(dst, src);
            dst += 16;
            src += 16;
        } while (end - dst >= 16);
        if (dst < end) CodecCopy16(end - 16, srcEnd - 16);
    } else if (length >= 8) {
        CodecCopyTwoWords<uint64_t>(dst, src, length);
    } else if (length >= 4) {
        CodecCopyTwoWords<uint32_t>(dst, src, length);
    } else {
        for (size_t i = 0; i < length; i++) dst[i] = src[i];
    }
}

// Copies a match of `length` bytes (already limited to the output left) at
// `distance` to `out`, byte for byte in effect: the source is out - distance
// within the current block, or else the previous window's byte at the same
// place (`previous` + (out - start) + 32768 - distance), wrapping from the
// window's end to the start of this block. `previous` is `start` itself when
// the block is decoded over its own window, where that part of the previous
// block is still ahead of the cursor.
// Out of line: the fast loop calls it only for the rarer distances, and
// its registers are better spent on the common ones.
NOINLINE void CopyMatch(uint8_t *start, uint8_t *out, uint32_t distance, uint32_t length,
                        const uint8_t *previous) {
    const size_t done = size_t(out - start);
    if (distance > done) {
        // The source is read before anything overwrites it (in the window
        // itself it lies ahead of the cursor, or at it for distance 32768),
        // so this part is a forward move.
        const uint8_t *const from = previous + done + WINDOW_SIZE - distance;
        const size_t gap = WINDOW_SIZE - distance;
        size_t before = distance - done;   // bytes until the source wraps
        if (before >= length) {
            if (previous != start || gap >= 16 || gap >= length)
                ChunkCopy(out, from, length);
            else
                std::memmove(out, from, length);
            return;
        }
        std::memmove(out, from, before);
        out += before;
        length -= uint32_t(before);
        // From here the source is out - distance == start.
    }
    const uint8_t *src = out - distance;
    if (distance >= 16 || distance >= length) {
        ChunkCopy(out, src, length);
        return;
    }
    uint8_t *const end = out + length;
    if (distance >= 8) {
        do {
            CodecCopy8(out, src);
            out += 8;
            src += 8;
        } while (end - out >= 8);
        if (out < end) CodecCopy8(end - 8, end - 8 - distance);
    } else if (distance == 1) {
        std::memset(out, *src, length);
    } else {
        // Distances 2 to 7: the pattern repeats. Lay down the first
        // `stride` bytes (the smallest multiple of the period of at least 8)
        // byte by byte, then copy whole words from `stride` bytes back,
        // which always lie before the cursor.
        const uint32_t stride = distance * ((8 + distance - 1) / distance);   // 8 to 14
        if (length < stride + 8) {
            while (out < end) *out++ = *src++;
            return;
        }
        for (uint32_t i = 0; i < stride; i++) out[i] = src[i];
        uint8_t *p = out + stride;
        while (end - p >= 8) {
            CodecCopy8(p, p - stride);
            p += 8;
        }
        while (p < end) {
            *p = *(p - distance);
            p++;
        }
    }
}

// Bytes a match copy in the fast loop may write past the match's end: it
// copies at least 40 bytes, in 8-byte pieces.
constexpr size_t COPY_OVERSHOOT = 40;
// Output room the fast loop needs at the start of a round: two literals and
// a longest match with its overshoot.
constexpr size_t FAST_OUTPUT = 2 + 258 + COPY_OVERSHOOT;
static_assert(FAST_OUTPUT <= CODEC_OUTPUT_SLACK, "a round of the fast loop stays within the room past the window");
// Input the fast loop needs at the start of a round: up to three refills,
// each loading 8 bytes and moving on by up to 7.
constexpr size_t FAST_INPUT = 7 + 7 + 8;

// A match of the fast loop that starts in the previous block: `before`
// bytes from `history`, a 32768-byte window that holds the previous block
// where this one has not overwritten it, then (if the match is longer) on
// from the start of this block. May write up to 15 bytes past the match;
// reads nothing past the end of `history`.
NOINLINE void CopyFromPrevious(uint8_t *output, const uint8_t *history, uint8_t *at, uint32_t distance,
                               uint32_t length) {
    const size_t done = size_t(at - output);
    const size_t before = distance - done;
    const uint8_t *src = history + done + WINDOW_SIZE - distance;
    if (before >= length + 15) {
        uint8_t *const end = at + length;
        do {
            CodecCopy16(at, src);
            at += 16;
            src += 16;
        } while (at < end);
    } else if (before >= length) {
        std::memcpy(at, src, length);
    } else {
        std::memcpy(at, src, before);
        CopyMatch(output, at + before, distance, uint32_t(length - before), output);
    }
}

// The low `n & 255` bits of x (n at most 63). With BMI2 this is one bzhi;
// the compiler would otherwise keep the constant of the mask in a register
// across the loop and build the mask in three steps.
template <bool BMI2>
ALWAYS_INLINE uint64_t LowBits(uint64_t x, uint32_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (BMI2) {
        uint64_t r;
        __asm__("bzhi %2, %1, %0" : "=r"(r) : "r"(x), "r"(uint64_t(n)));
        return r;
    }
#endif
    return x & ((uint64_t(1) << (n & 63)) - 1);
}

// The cursors the fast loop works on and hands back.
struct FastCursor {
    const uint8_t *in;
    uint8_t *out;
    uint64_t bitbuf;
    uint32_t bitcount;
};

enum FastEnd { FAST_MARGIN, FAST_BLOCK_END, FAST_ERROR };

// The bulk of a Huffman block, without bounds checks: each round starts
// with at least FAST_INPUT input bytes and FAST_OUTPUT bytes of room, with
// a full bit buffer and the entry of its first code already looked up. A
// round decodes up to three literals, or up to two literals and a match.
//
// Bit input: a refill loads 8 bytes above the bits held, so that the
// buffer is full: all 64 bits are input bits in stream order, of which the
// low `left` (56 to 63) are counted as taken from the input and the rest
// are the start of the byte at `in`, loaded again (identically) by the next
// refill. A lookup may therefore use uncounted bits as long as no more than
// 64 have been dropped since the refill. One refill covers three literals
// without sub-tables and the lookup after them (4 x 11 bits), or two
// literals and a length code with its extra bits (22 + 20). Before the
// distance code comes another refill if fewer than 31 bits are left: enough
// for a code without sub-table and its extra bits (8 + 13) and the lookup
// of the next code (11, one of them uncounted), which comes before the last
// refill and the match copy, so that its load overlaps them. A distance
// code with a sub-table refills once more.
//
// An entry's bits are dropped as soon as it is loaded, before its kind is
// tested, keeping the buffer as it was in `saved` for the extra bits of a
// length: the shift then waits only for the load, not for the test, and
// where the test was predicted wrongly (literal or match is the branch that
// goes wrong most) the bits for the next lookup are already in place.
//
// Match copies may write up to COPY_OVERSHOOT bytes past the match, over
// whatever the output buffer holds there; reads of the previous block
// therefore come from `history`, a window that holds it untouched: its
// copy taken before the loop when the output buffer is the window itself
// (the caller then puts the bytes past the cursor back afterwards), or the
// caller's other window.
//
// Only the low byte of `left` counts bits (0 to 63): an entry's low byte is
// the number of bits it uses, so whole entries are subtracted and shifted by
// (the shift count is masked, and no count exceeds what is held, so the
// low byte never borrows). `BMI2` selects the build that may use the
// bit-manipulation instructions.
template <bool BMI2>
ALWAYS_INLINE FastEnd FastLoop(const DecodeTables *tables, uint8_t *const output, const uint8_t *history,
                               const uint8_t *const inFastEnd, uint8_t *const outFastEnd, FastCursor &c) {
    static_assert(4 * LITLEN_ROOT <= 56 && 2 * LITLEN_ROOT + 20 <= 56, "bits of one refill");
    constexpr uint32_t DIST_BITS = DIST_ROOT + 13 + LITLEN_ROOT - 1;   // see above
    constexpr uint32_t LITLEN_MASK = (1u << LITLEN_ROOT) - 1;
    constexpr uint32_t DIST_MASK = (1u << DIST_ROOT) - 1;
    const uint32_t *const litlen = tables->litlen;
    const uint32_t *const dist = tables->dist;
    const uint8_t *in = c.in;
    uint8_t *out = c.out;
    uint64_t bitbuf = c.bitbuf;
    uint32_t left = c.bitcount;
    FastEnd result = FAST_MARGIN;
#define REFILL()                                  \
    do {                                          \
        bitbuf |= Load64(in) << (left & 63);      \
        in += 7 - ((left >> 3) & 7);              \
        left |= 56;                               \
    } while (0)
#define CONSUME(e) (bitbuf >>= ((e) & 63), left -= (e))
// The extra bits of a length or distance entry, from the buffer as it was
// before the entry was dropped: the bits it used above its code bits.
// (Both counts are below 32.)
#define EXTRA(saved, e) uint32_t(LowBits<BMI2>(saved, e) >> uint8_t((e) >> 8))
    REFILL();
    uint32_t e = litlen[bitbuf & LITLEN_MASK];
    while (in <= inFastEnd && out <= outFastEnd) {
        uint64_t saved = bitbuf;
        CONSUME(e);
        if (e & ENTRY_LITERAL) {
            *out++ = uint8_t(e >> 16);
            e = litlen[bitbuf & LITLEN_MASK];
            saved = bitbuf;
            CONSUME(e);
            if (e & ENTRY_LITERAL) {
                *out++ = uint8_t(e >> 16);
                e = litlen[bitbuf & LITLEN_MASK];
                saved = bitbuf;
                CONSUME(e);
                if (e & ENTRY_LITERAL) {
                    *out++ = uint8_t(e >> 16);
                    e = litlen[bitbuf & LITLEN_MASK];
                    REFILL();
                    continue;
                }
            }
            // Not a literal: decoded right here from the bits left.
        }
        // The rare kinds behind one test: a sub-table link, the end of the
        // block, an invalid code.
        if (UNLIKELY(e & (ENTRY_SUBTABLE | ENTRY_END | ENTRY_INVALID))) {
            if (e & ENTRY_SUBTABLE) {
                e = litlen[(e >> 16) + (uint32_t(bitbuf) & ((1u << ((e >> 8) & 15)) - 1))];
                saved = bitbuf;
                CONSUME(e);
                if (e & ENTRY_LITERAL) {
                    *out++ = uint8_t(e >> 16);
                    e = litlen[bitbuf & LITLEN_MASK];
                    REFILL();
                    continue;
                }
            }
            if (e & ENTRY_INVALID) {
                result = FAST_ERROR;
                break;
            }
            if (e & ENTRY_END) {
                result = FAST_BLOCK_END;
                break;
            }
        }
        const uint32_t length = (e >> 16) + EXTRA(saved, e);
        // The distance code's root bits are held already (at least 14 are
        // left after two literals and a length), so its entry is looked up
        // before the refill, which then does not delay the load.
        e = dist[bitbuf & DIST_MASK];
        if (UNLIKELY(uint8_t(left) < DIST_BITS)) REFILL();
        if (UNLIKELY(e & (ENTRY_SUBTABLE | ENTRY_INVALID))) {
            if (e & ENTRY_SUBTABLE) {
                CONSUME(e);
                REFILL();
                e = dist[(e >> 16) + (uint32_t(bitbuf) & ((1u << ((e >> 8) & 15)) - 1))];
            }
            if (e & ENTRY_INVALID) {
                result = FAST_ERROR;
                break;
            }
        }
        saved = bitbuf;
        CONSUME(e);
        const uint32_t distance = (e >> 16) + EXTRA(saved, e);
        e = litlen[bitbuf & LITLEN_MASK];
        REFILL();

        uint8_t *const at = out;
        out += length;
        const size_t done = size_t(at - output);
        if (LIKELY(distance <= done)) {
            const uint8_t *const src = at - distance;
            if (LIKELY(distance >= 8)) {
                // Five 8-byte pieces whatever the length: most matches are
                // no longer, and a branch on the length would often go
                // wrong. Each piece reads only bytes written before it.
                CodecCopy8(at, src);
                CodecCopy8(at + 8, src + 8);
                CodecCopy8(at + 16, src + 16);
                CodecCopy8(at + 24, src + 24);
                CodecCopy8(at + 32, src + 32);
                if (UNLIKELY(length > 40)) {
                    uint8_t *d = at + 40;
                    const uint8_t *s = src + 40;
                    do {
                        CodecCopy8(d, s);
                        d += 8;
                        s += 8;
                    } while (d < out);
                }
            } else if (distance == 1) {
                const uint64_t v = uint64_t(at[-1]) * 0x0101010101010101ull;
                uint8_t *p = at;
                do {
                    std::memcpy(p, &v, 8);
                    p += 8;
                } while (p < out);
            } else {
                CopyMatch(output, at, distance, length, output);
            }
        } else {
            CopyFromPrevious(output, history, at, distance, length);
        }
    }
#undef REFILL
#undef CONSUME
#undef EXTRA
    c.in = in;
    c.out = out;
    c.bitbuf = bitbuf;
    c.bitcount = left & 63;
    return result;
}

// The decoding of one block; compiled twice, see DecodeBlock.
template <bool BMI2>
ALWAYS_INLINE CodecStatus DecodeBlockWith(MszipDecoder *decoder, const uint8_t *input, uint32_t inputLength,
                                          uint8_t *output, const uint8_t *previous, uint32_t limit,
                                          uint32_t *produced) {
    const DecodeTables &fixed = GetFixedTables();
    const uint8_t *inNext = input;
    const uint8_t *const inEnd = input + inputLength;
    uint32_t phantom = 0;   // zero bytes supplied past the end of the input
    // Bits not yet used: the low `bitcount`; above them either zeros or the
    // input bits that follow (from the byte at inNext on), which loading
    // that byte again leaves as they are.
    uint64_t bitbuf = 0;
    unsigned bitcount = 0;
    uint8_t *out = output;
    uint8_t *const outEnd = output + limit;
    // Over its own window, the window ahead of the cursor is copied to
    // decoder->history before the first fast loop (`saved`); otherwise the
    // previous window stays where it is.
    const bool inPlace = previous == output;
    bool saved = false;

// Exact bit input: a word at a time while 8 input bytes remain (the
// buffer then holds 56 to 63 bits), else a byte at a time with zeros past
// the end. No step needs more than 48 bits.
#define NEED(n)                                                   \
    if (bitcount < (n)) {                                         \
        if (inEnd - inNext >= 8) {                                \
            bitbuf |= Load64(inNext) << bitcount;                 \
            inNext += 7 - bitcount / 8;                           \
            bitcount |= 56;                                       \
        } else {                                                  \
            while (bitcount < (n)) {                              \
                if (inNext < inEnd)                               \
                    bitbuf |= uint64_t(*inNext++) << bitcount;    \
                else                                              \
                    phantom++;                                    \
                bitcount += 8;                                    \
            }                                                     \
        }                                                         \
    }
#define BITS(n) (uint32_t(bitbuf) & ((1u << (n)) - 1))
#define DROP(n) (bitbuf >>= (n), bitcount -= (n))
// A data error, with the number of bytes decoded before it.
#define FAIL()                              \
    do {                                    \
        *produced = uint32_t(out - output); \
        return CODEC_ERR_DATA;              \
    } while (0)

    bool last = false;
    while (!last && out < outEnd) {
        NEED(3);
        last = bitbuf & 1;
        const uint32_t type = (uint32_t(bitbuf) >> 1) & 3;
        DROP(3);

        if (type == 0) {
            // Stored block: from the byte boundary, LEN and NLEN, then LEN
            // bytes straight from the input.
            DROP(bitcount & 7);
            // The read position the exact byte-wise bit input would have.
            const size_t consumed = size_t(inNext - input) + phantom - bitcount / 8;
            // If LEN or NLEN reaches past the input, NLEN's last byte is a
            // zero: either the complement check fails or LEN exceeds the
            // (zero) bytes left. Both are data errors.
            if (consumed + 4 > inputLength) FAIL();
            const uint8_t *p = input + consumed;
            const uint32_t len = p[0] | (uint32_t(p[1]) << 8);
            const uint32_t nlen = p[2] | (uint32_t(p[3]) << 8);
            if (len != (nlen ^ 0xFFFF)) FAIL();
            p += 4;
            if (len > size_t(inEnd - p)) FAIL();
            const size_t room = size_t(outEnd - out);
            const size_t n = len < room ? len : room;
            std::memcpy(out, p, n);
            out += n;
            inNext = p + len;
            phantom = 0;
            bitbuf = 0;
            bitcount = 0;
            continue;
        }

        const DecodeTables *tables;
        if (type == 1) {
            tables = &fixed;
        } else if (type == 2) {
            NEED(14);
            const uint32_t hlit = BITS(5) + 257;
            DROP(5);
            const uint32_t hdist = BITS(5) + 1;
            DROP(5);
            const uint32_t hclen = BITS(4) + 4;
            DROP(4);
            if (hlit > 286 || hdist > 30) FAIL();

            // The code-length code's lengths, 3 bits each, ten from one
            // refill.
            uint8_t precodeLengths[19] = {0};
            for (uint32_t i = 0; i < hclen; i++) {
                if (i % 10 == 0) NEED(30);
                precodeLengths[kPrecodeOrder[i]] = uint8_t(BITS(3));
                DROP(3);
            }
            // An empty code-length code fails at its first lookup, which
            // always comes (there are at least 258 lengths to read).
            CodeCounts counts;
            CountLengths(precodeLengths, 19, &counts);
            const CodeCheck precodeCheck = CheckCounts(counts, PRECODE_ROOT, AREA_LITLEN_SLOTS);
            if (precodeCheck != CODE_OK && precodeCheck != CODE_SINGLE) FAIL();
            BuildTableCounted(decoder->precode, PRECODE_ENOUGH, PRECODE_ROOT, precodeLengths, 19, counts,
                              kPrecodeSymbols);

            // The code lengths, with a histogram of them all: the
            // literal/length code's counts are then those less the
            // distance code's few, and need no pass of their own.
            uint8_t *const lengths = decoder->lengths;
            const uint32_t total = hlit + hdist;
            unsigned histogram[MAX_CODE_BITS + 1] = {0};
            uint32_t i = 0;
            uint8_t lastLength = 0;   // what code 16 repeats
            while (i < total) {
                NEED(14);
                const uint32_t e = decoder->precode[BITS(PRECODE_ROOT)];
                // The spare pattern of a one-code code-length code is
                // rejected: it names no symbol.
                if (e & ENTRY_INVALID) FAIL();
                if (e & ENTRY_LITERAL) {
                    DROP(e & ENTRY_BITS);
                    lastLength = uint8_t(e >> 16);
                    lengths[i++] = lastLength;
                    histogram[lastLength]++;
                    continue;
                }
                // A run: code 16 repeats the last length, 17 and 18 lay
                // down zeros.
                const uint32_t bits = e & ENTRY_BITS;
                const uint32_t repeat = (e >> 16) + (BITS(bits) >> ((e >> 8) & 15));
                DROP(bits);
                if (!(e & ENTRY_REPEAT_PREVIOUS)) lastLength = 0;
                if (repeat > total - i) FAIL();
                histogram[lastLength] += repeat;
                // At most 138 bytes, laid down 16 at a time; the last store
                // may run past the run, into lengths still to be read or
                // the array's spare room.
                uint8_t run[16];
                std::memset(run, lastLength, sizeof run);
                for (uint32_t k = 0; k < repeat; k += 16) std::memcpy(lengths + i + k, run, 16);
                i += repeat;
            }
            CodeCounts distCounts;
            CountLengths(lengths + hlit, hdist, &distCounts);
            for (unsigned len = 0; len <= MAX_CODE_BITS; len++) histogram[len] -= distCounts.count[len];
            SettleCounts(histogram, &counts);
            if (CheckCounts(counts, AREA_LITLEN_ROOT, AREA_LITLEN_SLOTS) == CODE_BAD ||
                CheckCounts(distCounts, AREA_DIST_ROOT, AREA_DIST_SLOTS) == CODE_BAD)
                FAIL();
            tables = &decoder->tables;
            if (!BuildTableCounted(decoder->tables.litlen, LITLEN_ENOUGH, LITLEN_ROOT, lengths, hlit, counts,
                                   kLitlenSymbols) ||
                !BuildTableCounted(decoder->tables.dist, DIST_ENOUGH, DIST_ROOT, lengths + hlit, hdist, distCounts,
                                   kDistSymbols))
                FAIL();
        } else {
            FAIL();
        }

        // Huffman-coded data up to the end-of-block code or the full output:
        // the bulk in the fast loop, the rest on the exact path.
        constexpr uint32_t LITLEN_MASK = (1u << LITLEN_ROOT) - 1;
        constexpr uint32_t DIST_MASK = (1u << DIST_ROOT) - 1;
        // Over its own window the fast loop stops FAST_OUTPUT bytes short of
        // the end. In a buffer of its own, with that much room past the
        // window, it runs to the end: a round may then go past it, and the
        // output is cut back to the end afterwards, as if decoding had
        // stopped there (what came after, even an invalid code, is ignored).
        const size_t fastOutput = inPlace ? FAST_OUTPUT : 1;
        bool blockEnded = false;
        if (size_t(inEnd - inNext) >= FAST_INPUT && size_t(outEnd - out) >= fastOutput) {
            if (inPlace && !saved) {
                // The window ahead of the cursor is the previous block;
                // keep it where overshooting copies cannot reach it.
                std::memcpy(decoder->history + (out - output), out, size_t(output + WINDOW_SIZE - out));
                saved = true;
            }
            FastCursor c{inNext, out, bitbuf, bitcount};
            const FastEnd end = FastLoop<BMI2>(tables, output, inPlace ? decoder->history : previous,
                                               inEnd - FAST_INPUT, outEnd - fastOutput, c);
            // Put back the window bytes that overshooting copies wrote past
            // the cursor. (In a window of its own the caller puts back the
            // previous window's bytes past the end of the block.)
            if (inPlace) {
                const size_t restore =
                    size_t(outEnd - c.out) < COPY_OVERSHOOT ? size_t(outEnd - c.out) : COPY_OVERSHOOT;
                std::memcpy(c.out, decoder->history + (c.out - output), restore);
            }
            out = c.out;
            if (out >= outEnd) {
                out = outEnd;
                break;
            }
            if (end == FAST_ERROR) FAIL();
            blockEnded = end == FAST_BLOCK_END;
            inNext = c.in;
            bitcount = c.bitcount;
            bitbuf = c.bitbuf;
        }

        // Exact path, one symbol at a time, to the end of the block or of
        // the output.
        const uint32_t *const litlen = tables->litlen;
        const uint32_t *const dist = tables->dist;
        while (!blockEnded) {
            if (out == outEnd) break;
            NEED(48);
            uint32_t e = litlen[bitbuf & LITLEN_MASK];
            if (e & ENTRY_SUBTABLE) {
                DROP(LITLEN_ROOT);
                e = litlen[(e >> 16) + BITS((e >> 8) & 15)];
            }
            if (e & ENTRY_INVALID) FAIL();
            if (e & ENTRY_LITERAL) {
                DROP(e & ENTRY_BITS);
                *out++ = uint8_t(e >> 16);
                continue;
            }
            if (e & ENTRY_END) {
                DROP(e & ENTRY_BITS);
                break;
            }
            uint32_t bits = e & ENTRY_BITS;
            const uint32_t length = (e >> 16) + (BITS(bits) >> ((e >> 8) & 15));
            DROP(bits);
            e = dist[bitbuf & DIST_MASK];
            if (e & ENTRY_SUBTABLE) {
                DROP(DIST_ROOT);
                e = dist[(e >> 16) + BITS((e >> 8) & 15)];
            }
            if (e & ENTRY_INVALID) FAIL();
            bits = e & ENTRY_BITS;
            const uint32_t distance = (e >> 16) + (BITS(bits) >> ((e >> 8) & 15));
            DROP(bits);
            const uint32_t room = uint32_t(outEnd - out);
            const uint32_t n = length < room ? length : room;
            CopyMatch(output, out, distance, n, previous);
            out += n;
        }
    }
#undef NEED
#undef BITS
#undef DROP
#undef FAIL
    *produced = uint32_t(out - output);
    return CODEC_OK;
}

}  // namespace

CodecStatus DecodeBlockPortable(MszipDecoder *decoder, const uint8_t *input, uint32_t inputLength,
                                uint8_t *output, const uint8_t *previous, uint32_t limit, uint32_t *produced) {
    return DecodeBlockWith<false>(decoder, input, inputLength, output, previous, limit, produced);
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
#define MSZIP_HAVE_BMI2 1
// The same with the x86 bit-manipulation instructions of BMI2, which shift
// by a register without tying up CL and cut out the extra bits in one step
// (shrx, bzhi): fewer instructions on the decoding loop's paths.
__attribute__((target("bmi2"))) CodecStatus DecodeBlockBmi2(MszipDecoder *decoder, const uint8_t *input,
                                                             uint32_t inputLength, uint8_t *output,
                                                             const uint8_t *previous, uint32_t limit,
                                                             uint32_t *produced) {
    return DecodeBlockWith<true>(decoder, input, inputLength, output, previous, limit, produced);
}
#endif

}  // namespace

CodecStatus DecodeBlock(MszipDecoder *decoder, const uint8_t *input, uint32_t inputLength, uint8_t *output,
                        const uint8_t *previous, uint32_t limit, uint32_t *produced) {
#if MSZIP_HAVE_BMI2
    if (decoder->maxBuild >= MSZIP_BUILD_BMI2 && __builtin_cpu_supports("bmi2"))
        return DecodeBlockBmi2(decoder, input, inputLength, output, previous, limit, produced);
#endif
    return DecodeBlockPortable(decoder, input, inputLength, output, previous, limit, produced);
}

}  // namespace mszip

using mszip::MszipDecoder;
using mszip::MszipHandleRecord;

CodecStatus MszipCreate(uint32_t *blockSize, uint32_t, CodecAllocFn alloc, CodecFreeFn free,
                        uint32_t *compressedSize, CodecHandle *handle) {
    if (!CodecSettleSizes(blockSize, CODEC_MSZIP_MARGIN, compressedSize)) return CODEC_ERR_BAD_PARAMETERS;
    if (!handle) return CODEC_OK;   // the size query

    *handle = nullptr;
    if (!alloc || !free) return CODEC_ERR_BAD_PARAMETERS;
    auto *record = static_cast<MszipHandleRecord *>(alloc(sizeof(MszipHandleRecord)));
    if (!record) return CODEC_ERR_NO_MEMORY;
    auto *decoder = static_cast<MszipDecoder *>(alloc(sizeof(MszipDecoder)));
    if (!decoder) {
        free(record);
        return CODEC_ERR_NO_MEMORY;
    }
    // Everything but the history, which is written before it is read (see
    // DecodeBlockWith) and is never used where the caller hands over two
    // windows: left untouched, its pages need not be backed by memory.
    std::memset(decoder, 0, offsetof(MszipDecoder, history));
    decoder->maxBuild = mszip::MSZIP_BUILD_BMI2;
    mszip::GetFixedTables();
    record->tag = CODEC_TAG_MSZIP;
    record->free = free;
    record->blockSize = *blockSize;
    record->decoder = decoder;
    *handle = record;
    return CODEC_OK;
}

namespace {

// Decodes one block into `destination`, the window before it being
// `previous` (the same buffer, or one left unchanged since the last call).
// Afterwards `destination` holds the window after the block, on failure too:
// the bytes decoded, then the previous window's bytes past them.
CodecStatus DecompressFrom(CodecHandle handle, const uint8_t *source, uint32_t sourceSize,
                           const uint8_t *previous, uint8_t *destination, uint32_t *size) {
    auto *record = static_cast<MszipHandleRecord *>(handle);
    if (!record || record->tag != CODEC_TAG_MSZIP) return CODEC_ERR_BAD_HANDLE;
    if (!size || !previous) return CODEC_ERR_BAD_PARAMETERS;
    uint32_t produced = 0;
    CodecStatus status;
    if (*size > record->blockSize || sourceSize > record->blockSize + CODEC_MSZIP_MARGIN) {
        status = CODEC_ERR_BLOCK_TOO_LARGE;
    } else if (!source || sourceSize < 2 || source[0] != 0x43 || source[1] != 0x4B) {
        status = CODEC_ERR_DATA;
    } else {
        // The stream marks its own end; it may run up to the whole block
        // (the window), and one that yields more than the block is to yield
        // disagrees with it.
        status = mszip::DecodeBlock(record->decoder, source + 2, sourceSize - 2, destination, previous,
                                    record->blockSize, &produced);
        if (status == CODEC_OK && produced > *size) status = CODEC_ERR_DATA;
    }
    // Past the bytes decoded the window is still the previous one. (Over
    // its own window this holds already; elsewhere it also covers what
    // overshooting copies wrote past the end.)
    if (previous != destination)
        std::memcpy(destination + produced, previous + produced, mszip::WINDOW_SIZE - produced);
    if (status == CODEC_OK) *size = produced;
    return status;
}

}  // namespace

CodecStatus MszipDecompress(CodecHandle handle, const uint8_t *source, uint32_t sourceSize,
                            uint8_t *destination, uint32_t *size) {
    return DecompressFrom(handle, source, sourceSize, destination, destination, size);
}

CodecStatus MszipDecompressFrom(CodecHandle handle, const uint8_t *source, uint32_t sourceSize,
                                const uint8_t *previous, uint8_t *destination, uint32_t *size) {
    return DecompressFrom(handle, source, sourceSize, previous, destination, size);
}

CodecStatus MszipReset(CodecHandle handle) {
    auto *record = static_cast<MszipHandleRecord *>(handle);
    if (!record || record->tag != CODEC_TAG_MSZIP) return CODEC_ERR_BAD_HANDLE;
    return CODEC_OK;
}

CodecStatus MszipDestroy(CodecHandle handle) {
    auto *record = static_cast<MszipHandleRecord *>(handle);
    if (!record || record->tag != CODEC_TAG_MSZIP) return CODEC_ERR_BAD_HANDLE;
    record->tag = 0;
    CodecFreeFn free = record->free;
    free(record->decoder);
    free(record);
    return CODEC_OK;
}

const CodecOps MszipCodec = {CODEC_MSZIP_MARGIN, MszipCreate, MszipDecompress, MszipReset, MszipDestroy,
                             MszipDecompressFrom};
