// LZX frame decoding: the frame loop over blocks, the verbatim and aligned
// offset symbol loops that write into the sliding window, and the copy of
// uncompressed blocks.
//
// Speed without changing what is observable (the bytes produced, which
// frames fail and where):
// - the bulk of a chunk goes through a fast loop with a 64-bit bit buffer
//   refilled branch-free from a copy of the input with the bytes of each
//   word swapped (a plain byte stream), entered only while the input and
//   the output have room for a whole round, so that it needs none of the
//   input limit and chunk end checks;
// - the edges (the mirrored start of the window, the last bytes of a chunk
//   and of the input) go through the exact loop, symbol by symbol with
//   every check, on a 32-bit buffer that the fast loop hands its state
//   back in;
// - both decode symbol and length with one table load (two for codes
//   longer than the table), and keep R0 to R2 in registers; in the fast
//   loop a main-tree entry carries the whole decode step (literal or
//   match, length header, slot, footer bit count), and the next entry is
//   looked up before the refill so that the two loads overlap;
// - the fast loop is bound by the chain of table loads and shifts from
//   one code to the next, so nothing else stands on it: a match without
//   a length code looks one up all the same, in empty entries its main
//   entry points to (which header comes is hard to predict, and a mask
//   on the entry would lengthen the chain), and the next lookup and the
//   refill follow a match's last bits at once;
// - the fast loop has a second build for processors with BMI2, whose
//   shifts by a count in any register suit a loop that shifts its bit
//   buffer by a code length at every step; it is chosen at run time;
// - short matches far enough back are copied without a branch on their
//   length; the others by words with the overlaps handled apart. Nothing
//   is written past the end of a match: the window bytes ahead of it are
//   history that later matches may read. A third build of the fast loop,
//   for processors with AVX-512, copies the last 1 to 32 bytes of a match
//   with a masked load and store, so that it needs neither to load those
//   history bytes to put them back nor a branch on lengths up to 32.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define LZX_HAVE_AVX512 1
#endif

#if defined(__GNUC__)
#define LZX_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define LZX_ALWAYS_INLINE inline
#endif

#include "codecs/copy.h"
#include "codecs/lzx/lzx.h"
#include "codecs/lzx/lzx_internal.h"

namespace {

// Bytes below the index are copied, the others kept: masks for
// LzxCopyShort, as bytes so that they mean the same in either byte order.
struct LzxByteMasks {
    uint8_t m[17][16];
};
constexpr LzxByteMasks MakeLzxByteMasks() {
    LzxByteMasks t{};
    for (uint32_t n = 0; n <= 16; n++)
        for (uint32_t k = 0; k < n; k++) t.m[n][k] = 0xFF;
    return t;
}
inline constexpr LzxByteMasks kLzxByteMasks = MakeLzxByteMasks();

// Offset bases indexed by a main-tree match symbol over 8, which is the
// slot plus 32: the fast loop takes the index from its entry with no
// subtraction.
struct LzxMatchBase {
    uint32_t offset[LZX_NUM_CHARS / LZX_NUM_LENGTH_HEADERS + LZX_SLOT_TABLE_SIZE];
};
constexpr LzxMatchBase MakeLzxMatchBase() {
    LzxMatchBase t{};
    for (uint32_t s = 0; s < LZX_SLOT_TABLE_SIZE; s++)
        t.offset[LZX_NUM_CHARS / LZX_NUM_LENGTH_HEADERS + s] = kLzxSlots.offsetBase[s];
    return t;
}
inline constexpr LzxMatchBase kLzxMatchBase = MakeLzxMatchBase();

// Copies a match of at most 16 bytes whose source ends at or before its
// destination starts, without a branch on its length: the 16 bytes at the
// destination are rewritten, those past the match with what they held,
// so the history ahead of it stays intact (the source bytes loaded for
// them, which may lie in the destination, are not used). The window has
// room for 16 bytes from any position the fast loop copies to.
inline void LzxCopyShort(uint8_t *dst, const uint8_t *src, uint32_t length) {
    uint64_t s0, s1, d0, d1, m0, m1;
    std::memcpy(&s0, src, 8);
    std::memcpy(&s1, src + 8, 8);
    std::memcpy(&d0, dst, 8);
    std::memcpy(&d1, dst + 8, 8);
    std::memcpy(&m0, kLzxByteMasks.m[length], 8);
    std::memcpy(&m1, kLzxByteMasks.m[length] + 8, 8);
    d0 = (s0 & m0) | (d0 & ~m0);
    d1 = (s1 & m1) | (d1 & ~m1);
    std::memcpy(dst, &d0, 8);
    std::memcpy(dst + 8, &d1, 8);
}

#if LZX_HAVE_AVX512
// Copies 1 to 32 bytes whose source ends at or before the destination
// starts, with a load and a store under a mask of `length` bits: nothing
// else is read or written, and bytes masked off raise no faults. Written in
// assembly because the builds without AVX-512 share this code; only the
// AVX-512 build runs it. It uses ymm16, a register the SSE code around it
// cannot name, so that no switch between the two kinds of code arises.
LZX_ALWAYS_INLINE void LzxCopyMasked(uint8_t *dst, const uint8_t *src, uint32_t length) {
    const uint32_t mask = 0xFFFFFFFFu >> (32 - length);
    __asm__("kmovd %[mask], %%k1\n\t"
            "vmovdqu8 %[src], %%ymm16%{%%k1%}%{z%}\n\t"
            "vmovdqu8 %%ymm16, %[dst]%{%%k1%}"
            : [dst] "+m"(*reinterpret_cast<uint8_t(*)[32]>(dst))
            : [mask] "r"(mask), [src] "m"(*reinterpret_cast<const uint8_t(*)[32]>(src))
            : "k1", "xmm16");
}
#endif

// Decodes symbols of a verbatim (kAligned false) or aligned offset block
// from window position `position` while it is below `end`. With kMirror,
// every byte written below LZX_MIRROR_SIZE is also written behind the
// window. Returns false on a data error; `position` is where decoding
// stopped, possibly beyond `end` when the last match ran past it.
template <bool kAligned, bool kMirror>
bool LzxDecodeSymbols(LzxDecoder *d, uint32_t &position, uint32_t end) {
    // The bit reader lives in locals for the whole loop. The cursor is
    // checked against the limit before each symbol, so the single word load
    // after a symbol of at most 16 bits needs no check of its own: the
    // buffer holds 17 to 32 valid bits between symbols.
    uint32_t buf = d->bitBuffer;
    int32_t count = d->bitCount;
    const uint8_t *cursor = d->cursor;
    const uint8_t *const limit = d->limit;
    uint8_t *const window = d->window;
    const uint32_t size = d->windowSize, mask = d->windowMask;
    uint32_t R0 = d->R0, R1 = d->R1, R2 = d->R2;
    uint32_t pos = position;
    bool ok = true;

    // Drops n bits (at most 16) and loads one word if the count fell to 0
    // or below. Branch-free: whether a load is due is a coin toss for
    // codes of 8 bits or so, and the word is always there to read, the
    // cursor being below the limit.
#define LZX_SKIP(n)                                                        \
    do {                                                                   \
        uint32_t n_ = (n);                                                 \
        count -= static_cast<int32_t>(n_);                                 \
        buf <<= n_;                                                        \
        uint32_t due_ = count <= 0;                                        \
        uint32_t word_ = LzxLoadWord(cursor);                              \
        buf |= (word_ << (static_cast<uint32_t>(-count) & 31)) & (0u - due_); \
        cursor += 2 * due_;                                                \
        count += static_cast<int32_t>(16 * due_);                          \
    } while (0)

    while (pos < end) {
        uint32_t entry = LzxFastLookup(d->mainFast, LZX_MAIN_TABLE_BITS, buf);
        if (cursor >= limit) {
            ok = false;
            break;
        }
        const uint32_t symbol = LzxEntrySymbol(entry);
        LZX_SKIP(LzxEntryLength(entry));

        if (symbol < LZX_NUM_CHARS) {
            window[pos] = static_cast<uint8_t>(symbol);
            if (kMirror && pos < LZX_MIRROR_SIZE) window[size + pos] = static_cast<uint8_t>(symbol);
            pos++;
            continue;
        }

        uint32_t m = symbol - LZX_NUM_CHARS;
        uint32_t length = m & (LZX_NUM_LENGTH_HEADERS - 1);
        uint32_t slot = m >> 3;
        if (length == LZX_NUM_LENGTH_HEADERS - 1) {
            uint32_t extra = LzxFastLookup(d->lengthFast, LZX_LENGTH_TABLE_BITS, buf);
            if (cursor >= limit) {
                ok = false;
                break;
            }
            LZX_SKIP(LzxEntryLength(extra));
            length += LzxEntrySymbol(extra);
        }
        length += LZX_MIN_MATCH;

        uint32_t offset;
        if (slot == 0) {
            offset = R0;
        } else if (slot == 1) {
            offset = R1;
            R1 = R0;
            R0 = offset;
        } else if (slot == 2) {
            offset = R2;
            R2 = R0;
            R0 = offset;
        } else {
            uint32_t f = kLzxSlots.footerBits[slot];
            offset = kLzxSlots.offsetBase[slot];
            if (!kAligned) {
                if (f > 0) {
                    // Up to 17 bits with no limit check before them: a load
                    // at or past the limit reads zeros instead of memory
                    // beyond what the caller guarantees.
                    offset += buf >> (32 - f);
                    count -= static_cast<int32_t>(f);
                    buf <<= f;
                    while (count <= 0) {
                        uint32_t word = cursor < limit ? LzxLoadWord(cursor) : 0;
                        buf |= word << -count;
                        cursor += 2;
                        count += 16;
                    }
                }
            } else if (f > 0) {
                if (cursor >= limit) {
                    ok = false;
                    break;
                }
                if (f < 3) {
                    offset += buf >> (32 - f);
                    LZX_SKIP(f);
                } else {
                    if (f > 3) {
                        offset += (buf >> (32 - (f - 3))) << 3;
                        LZX_SKIP(f - 3);
                        if (cursor >= limit) {
                            ok = false;
                            break;
                        }
                    }
                    uint32_t aligned = d->alignedFast[buf >> (32 - LZX_ALIGNED_TABLE_BITS)];
                    LZX_SKIP(aligned & 0xFF);
                    offset += aligned >> 8;
                }
            }
            R2 = R1;
            R1 = R0;
            R0 = offset;
        }

        const uint8_t *src = window + ((pos - offset) & mask);
        uint8_t *dst = window + pos;
        if (kMirror) {
            for (uint32_t k = 0; k < length; k++) {
                uint8_t b = src[k];
                dst[k] = b;
                if (pos + k < LZX_MIRROR_SIZE) window[size + pos + k] = b;
            }
        } else {
            CodecCopyMatch(dst, src, length);
        }
        pos += length;
    }
#undef LZX_SKIP

    d->bitBuffer = buf;
    d->bitCount = count;
    d->cursor = cursor;
    d->R0 = R0;
    d->R1 = R1;
    d->R2 = R2;
    position = pos;
    return ok;
}

// The fast loop reads the stream from the decoder's copy of the input with
// the two bytes of every 16-bit word swapped: a plain stream of bytes, each
// read from its top bit, which it loads 8 bytes at a time.
inline uint64_t LzxLoadStream64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// Fills the swapped copy from input offset `from` (where a word starts) to
// `to`, or as far as the input, its slack and the copy reach; returns where
// it stopped.
uint32_t LzxSwapInput(LzxDecoder *d, uint32_t from, uint32_t to) {
    uint32_t last = static_cast<uint32_t>(d->inputEnd - d->inputStart) + CODEC_INPUT_SLACK;
    if (last > sizeof(d->swapped)) last = sizeof(d->swapped);
    if (to > last) to = last;
    to = from + ((to - from) & ~1u);
    const uint8_t *const src = d->inputStart;
    uint8_t *const dst = d->swapped;
    uint32_t k = from;
#if defined(__SSE2__)
    for (; to - k >= 16; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + k));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + k),
                         _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
    }
#endif
    // Each 8 bytes are four words, whatever the byte order.
    for (; to - k >= 8; k += 8) {
        uint64_t v;
        std::memcpy(&v, src + k, 8);
        v = ((v >> 8) & 0x00FF00FF00FF00FFull) | ((v & 0x00FF00FF00FF00FFull) << 8);
        std::memcpy(dst + k, &v, 8);
    }
    for (; k < to; k += 2) {
        dst[k] = src[k + 1];
        dst[k + 1] = src[k];
    }
    return to;
}

// Room the fast loop wants per round: two literals and a longest match of
// output, and input enough that no code of the round gets near the end of
// the frame's data and every refill's 8-byte load stays within it.
constexpr uint32_t LZX_FAST_OUTPUT = 2 + LZX_MAX_MATCH;
constexpr uint32_t LZX_FAST_INPUT = 32;

// The bulk of a verbatim (kAligned false) or aligned offset chunk, from
// window position `position` (past the mirrored start) while a round's
// room of output before `end` and of input remains. It does what the exact
// loop does symbol by symbol, without its checks, which the room makes
// moot: no code is read at or past the input limit, no match runs past
// `end`. The bit reader leaves in the exact loop's form for the same
// position in the stream.
//
// The buffer is refilled to 56 bits or more, which covers a whole match
// (main code, length code and footer: 16 + 16 + 17, or 16 + 16 + 14 + 7
// with an aligned offset) or three literals. Each round starts with the
// entry of its first code looked up: after a match, the refill and that
// lookup come before the copy, so that the table load overlaps it.
//
// Only the low 6 bits of `bits` count: an entry's low bits are the length
// of its code, so whole entries are shifted by (the shift count is taken
// modulo 64) and subtracted (the count never borrows from above).
template <bool kAligned, bool kAvx512>
LZX_ALWAYS_INLINE void LzxDecodeFast(LzxDecoder *d, uint32_t &position, uint32_t end) {
    if (end - position < LZX_FAST_OUTPUT) return;
    // The cursor may stand up to 4 bytes past the data, hence no wrap here.
    const uint32_t at = static_cast<uint32_t>(d->cursor - d->inputStart);
    uint32_t available = static_cast<uint32_t>(d->inputEnd - d->inputStart);
    if (available > sizeof(d->swapped) - CODEC_INPUT_SLACK)
        available = sizeof(d->swapped) - CODEC_INPUT_SLACK;
    if (at + LZX_FAST_INPUT > available) return;
    // The chunk reads at most 27 bits per byte of output (a match of 2
    // bytes takes up to 53), with up to 8 bytes of loads beyond its last
    // round. One copy serves every chunk of the frame whose words start
    // where its own do (all but those after an odd uncompressed block at
    // the start); it is extended as chunks need more.
    const uint32_t need = at + (end - position) / 8 * 27 + 2 * LZX_FAST_INPUT;
    if (d->swappedFrom > at || ((at - d->swappedFrom) & 1)) {
        d->swappedFrom = at;
        d->swappedEnd = LzxSwapInput(d, at, need);
    } else if (d->swappedEnd < need) {
        d->swappedEnd = LzxSwapInput(d, d->swappedEnd, need);
    }
    if (available > d->swappedEnd - CODEC_INPUT_SLACK) available = d->swappedEnd - CODEC_INPUT_SLACK;
    if (at + LZX_FAST_INPUT > available) return;
    const uint8_t *in = d->swapped + at;
    const uint8_t *const inFastEnd = d->swapped + available - LZX_FAST_INPUT;
    const uint32_t posFastEnd = end - LZX_FAST_OUTPUT;
    // The exact loop's buffer has no bits below its count, so it can be
    // taken over as it is.
    uint64_t buf = uint64_t(d->bitBuffer) << 32;
    uint32_t bits = static_cast<uint32_t>(d->bitCount + 16);
    uint8_t *const window = d->window;
    const uint32_t *const mainFast = d->mainFast;
    const uint32_t *const lengthFast = d->lengthFast;
    const uint32_t mask = d->windowMask;
    uint32_t R0 = d->R0, R1 = d->R1, R2 = d->R2;
    uint32_t pos = position;

    // Tops the buffer up to 56 to 63 bits. The bits of a partly loaded
    // byte land below the count and are loaded again, identically, by the
    // next refill.
#define LZX_REFILL()                                      \
    do {                                                  \
        buf |= LzxLoadStream64(in) >> (bits & 63);        \
        in += (63 - (bits & 63)) >> 3;                    \
        bits |= 56;                                       \
    } while (0)
#define LZX_CONSUME(e) (buf <<= ((e) & 63), bits -= (e))
#define LZX_MAIN_ENTRY() LzxFastLookup(mainFast, LZX_MAIN_TABLE_BITS, uint32_t(buf >> 32))

    LZX_REFILL();
    uint32_t e = LZX_MAIN_ENTRY();
    while (pos <= posFastEnd && in <= inFastEnd) {
        if (!(e & LZX_ENTRY_MATCH)) {
            // Up to three literals: 48 bits of the 56. They are stored at
            // fixed offsets from one address and the position moves once,
            // which spares an add per literal on data that is mostly
            // literals.
            uint8_t *const out = window + pos;
            LZX_CONSUME(e);
            out[0] = static_cast<uint8_t>(e >> 16);
            e = LZX_MAIN_ENTRY();
            if (!(e & LZX_ENTRY_MATCH)) {
                LZX_CONSUME(e);
                out[1] = static_cast<uint8_t>(e >> 16);
                e = LZX_MAIN_ENTRY();
                if (!(e & LZX_ENTRY_MATCH)) {
                    LZX_CONSUME(e);
                    out[2] = static_cast<uint8_t>(e >> 16);
                    pos += 3;
                    // At most 48 bits are gone, so the next code is in
                    // hand: looked up before the refill, not after it.
                    e = LZX_MAIN_ENTRY();
                    LZX_REFILL();
                    continue;
                }
                pos += 2;
            } else {
                pos += 1;
            }
            // A match follows. At least 24 valid bits remain, so `e` is
            // right; the refill only adds bits below them.
            LZX_REFILL();
        }

        // A match: the entry carries its length header, position slot and
        // footer bit count.
        LZX_CONSUME(e);
        uint32_t length = (e >> 16) & (LZX_NUM_LENGTH_HEADERS - 1);
        // The symbol over 8: the slot plus 32.
        const uint32_t slotIndex = (e >> 19) & 0x7F;
        const uint32_t slot = slotIndex - LZX_NUM_CHARS / LZX_NUM_LENGTH_HEADERS;
        const uint32_t f = (e >> 8) & 31;
        {
            // Header 7 takes a length code. Which headers come is hard to
            // predict, so a code is looked up always: in the length table
            // for header 7, for the others in the empty entries (no bits,
            // nothing added) behind it, to which their main-tree entries
            // point. The entry is then used as it is.
            const uint32_t *const table = lengthFast + (e & LZX_ENTRY_NO_LENGTH);
            const uint32_t x = LzxFastLookup(table, LZX_LENGTH_TABLE_BITS, uint32_t(buf >> 32));
            LZX_CONSUME(x);
            length += LzxEntrySymbol(x);
        }
        length += LZX_MIN_MATCH;

        // A new offset for slots 3 and up; slots 0 to 2 have no footer
        // bits and take a repeated offset instead. Both are worked out and
        // selected, since which one comes is a coin toss for a branch.
        uint32_t fresh = kLzxMatchBase.offset[slotIndex];
        if (!kAligned || f < 3) {
            // The top f bits as a number; (buf >> 1) >> 63 is 0 for f = 0.
            fresh += static_cast<uint32_t>((buf >> 1) >> (63 - f));
            LZX_CONSUME(f);
        } else {
            fresh += static_cast<uint32_t>((buf >> 1) >> (66 - f)) << 3;
            LZX_CONSUME(f - 3);
            const uint32_t a = d->alignedFast[buf >> (64 - LZX_ALIGNED_TABLE_BITS)];
            LZX_CONSUME(a);
            fresh += a >> 8;
        }
        // The match's bits are all taken. The next code's entry is looked
        // up before the refill so that the refill's load and the table's
        // run side by side: a match takes at most 49 bits, and 48 or fewer
        // leave 16 in hand. Both come before the offset and the copy, so
        // that the bit count is not kept through them.
        {
            const bool few = (bits & 63) < 15;
            e = LZX_MAIN_ENTRY();
            LZX_REFILL();
            if (__builtin_expect(few, 0)) e = LZX_MAIN_ENTRY();
        }
        // Slot 0 keeps R0; slots 1 and 2 swap theirs with R0; a new offset
        // pushes R0 and R1 down.
        const bool repeat = slot < LZX_NUM_REPEATS;
        const uint32_t chosen = slot == 0 ? R0 : slot == 1 ? R1 : R2;
        const uint32_t offset = repeat ? chosen : fresh;
        const uint32_t newR1 = repeat ? (slot == 1 ? R0 : R1) : R0;
        const uint32_t newR2 = repeat ? (slot == 2 ? R0 : R2) : R1;
        R0 = offset;
        R1 = newR1;
        R2 = newR2;

        uint8_t *const dst = window + pos;
        const uint8_t *const src = window + ((pos - offset) & mask);
        // Copied piecewise unless the source overlaps the match by fewer
        // bytes than a piece has. A source that runs around the window end
        // reads on into the mirror of the window's start, written in full
        // before this loop runs, and its last piece's loads stay within the
        // spare bytes behind the mirror.
        pos += length;
#if LZX_HAVE_AVX512
        if constexpr (kAvx512) {
            // The same with pieces of 32 bytes, the last one under a mask.
            if (offset >= (length < 32 ? length : 32)) {
                const uint8_t *from = src;
                uint8_t *to = dst;
                uint32_t left = length;
                for (; left > 32; left -= 32, from += 32, to += 32) {
                    CodecCopy16(to, from);
                    CodecCopy16(to + 16, from + 16);
                }
                LzxCopyMasked(to, from, left);
            } else {
                CodecCopyMatch(dst, src, length);
            }
            continue;
        }
#endif
        if (offset >= (length < 16 ? length : 16)) {
            // 16 bytes at a time: each piece reads only bytes already final
            // (a source less than 16 bytes back ends before the match, which
            // is then one short piece).
            const uint8_t *from = src;
            uint8_t *to = dst;
            uint32_t left = length;
            for (; left > 16; left -= 16, from += 16, to += 16) CodecCopy16(to, from);
            LzxCopyShort(to, from, left);
        } else {
            CodecCopyMatch(dst, src, length);
        }
    }
#undef LZX_MAIN_ENTRY
#undef LZX_CONSUME
#undef LZX_REFILL

    // Back to the exact loop's form: the 32 bits from the next unread one,
    // with the cursor just past the word they end in and nothing below the
    // valid bits. Every round ends with a refill, so the buffer holds 56
    // bits or more, more than that takes. Words are counted from the first
    // input byte of the swapped copy's parity: the stream's words start
    // there (an odd uncompressed block before the bit reader started leaves
    // them at odd offsets).
    const uint32_t base = d->swappedFrom & 1;
    const size_t consumed = size_t(in - d->swapped - base) * 8 - (bits & 63);
    const uint32_t partial = consumed % 16;
    d->cursor = d->inputStart + base + consumed / 16 * 2 + 4;
    d->bitBuffer = static_cast<uint32_t>(buf >> 32) & (0xFFFFFFFFu << partial);
    d->bitCount = static_cast<int32_t>(16 - partial);
    d->R0 = R0;
    d->R1 = R1;
    d->R2 = R2;
    position = pos;
}

template <bool kAligned>
void LzxDecodeFastPortable(LzxDecoder *d, uint32_t &position, uint32_t end) {
    LzxDecodeFast<kAligned, false>(d, position, end);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define LZX_HAVE_BMI2 1
// The same with the x86 bit-manipulation instructions of BMI2: the loop
// shifts its buffer by counts held in registers several times a symbol,
// and shlx and shrx do that in one instruction each, without tying up CL.
template <bool kAligned>
__attribute__((target("bmi2"))) void LzxDecodeFastBmi2(LzxDecoder *d, uint32_t &position,
                                                       uint32_t end) {
    LzxDecodeFast<kAligned, false>(d, position, end);
}
#endif

#if LZX_HAVE_AVX512
// And with AVX-512 as well, for the match copies: a masked load and store
// move exactly the bytes of a match, so that short copies neither load the
// bytes past it (which recent stores, still in flight, may have written)
// to put them back, nor branch on the length up to 32.
template <bool kAligned>
__attribute__((target("bmi2,avx512bw,avx512vl"))) void LzxDecodeFastAvx512(LzxDecoder *d,
                                                                         uint32_t &position,
                                                                         uint32_t end) {
    LzxDecodeFast<kAligned, true>(d, position, end);
}

static bool LzxHaveAvx512() {
    return __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl");
}
#endif

// The fast loop built for the processor at hand, up to the decoder's
// highest build.
template <bool kAligned>
void LzxDecodeFastChosen(LzxDecoder *d, uint32_t &position, uint32_t end) {
#if LZX_HAVE_AVX512
    static const bool avx512 = LzxHaveAvx512();
    if (avx512 && d->maxBuild >= LZX_BUILD_AVX512) return LzxDecodeFastAvx512<kAligned>(d, position, end);
#endif
#if LZX_HAVE_BMI2
    if (d->maxBuild >= LZX_BUILD_BMI2 && __builtin_cpu_supports("bmi2"))
        return LzxDecodeFastBmi2<kAligned>(d, position, end);
#endif
    LzxDecodeFastPortable<kAligned>(d, position, end);
}

// One chunk of a verbatim or aligned offset block: n bytes from the window
// position, never crossing the block or frame end.
template <bool kAligned>
bool LzxDecodeChunk(LzxDecoder *d, uint32_t n) {
    // The bit reader only sets the error flag on exhausted input, which the
    // loop cannot do: checking it once here equals checking it per symbol.
    if (d->error) return false;
    uint32_t pos = d->windowPosition;
    const uint32_t end = pos + n;
    if (pos < LZX_MIRROR_SIZE) {
        // The part below the mirror boundary goes through the slower loop
        // that writes the mirror, keeping that test out of the main loop.
        uint32_t partEnd = pos + (LZX_MIRROR_SIZE - pos < n ? LZX_MIRROR_SIZE - pos : n);
        if (!LzxDecodeSymbols<kAligned, true>(d, pos, partEnd)) return false;
    }
    if (pos < end && !d->exactOnly) LzxDecodeFastChosen<kAligned>(d, pos, end);
    if (pos < end && !LzxDecodeSymbols<kAligned, false>(d, pos, end)) return false;
    if (pos > end) return false;  // a match ran past the block or frame end
    d->windowPosition = pos & d->windowMask;
    return true;
}

bool LzxCopyUncompressed(LzxDecoder *d, uint32_t n) {
    const uint32_t pos = d->windowPosition;
    uint32_t available = d->cursor < d->limit ? static_cast<uint32_t>(d->limit - d->cursor) : 0;
    uint32_t copy = n < available ? n : available;
    std::memcpy(d->window + pos, d->cursor, copy);
    d->cursor += copy;
    if (copy < n) return false;
    if (pos < LZX_MIRROR_SIZE) {
        uint32_t mirrorEnd = pos + n < LZX_MIRROR_SIZE ? pos + n : LZX_MIRROR_SIZE;
        std::memcpy(d->window + d->windowSize + pos, d->window + pos, mirrorEnd - pos);
    }
    d->windowPosition = (pos + n) & d->windowMask;
    return true;
}

bool LzxDecodeFrame(LzxDecoder *d, uint32_t requested) {
    // Chunks are written without wrapping, so a frame must fit between the
    // window position and the window end. Every frame but a stream's last
    // is a whole 32768 bytes, so only a malformed stream meets this.
    if (requested > d->windowSize - d->windowPosition) return false;
    uint32_t wanted = requested;
    while (wanted > 0) {
        if (d->headerState == LZX_AT_HEADER && !LzxReadBlockHeader(d)) return false;
        while (d->blockRemaining > 0 && wanted > 0) {
            uint32_t chunk = static_cast<uint32_t>(d->blockRemaining);
            if (chunk > wanted) chunk = wanted;
            bool ok;
            switch (d->blockType) {
            case LZX_BLOCK_VERBATIM: ok = LzxDecodeChunk<false>(d, chunk); break;
            case LZX_BLOCK_ALIGNED: ok = LzxDecodeChunk<true>(d, chunk); break;
            case LZX_BLOCK_UNCOMPRESSED: ok = LzxCopyUncompressed(d, chunk); break;
            default: ok = false; break;
            }
            if (!ok) return false;
            d->blockRemaining -= static_cast<int32_t>(chunk);
            wanted -= chunk;
        }
        if (d->blockRemaining == 0) d->headerState = LZX_AT_HEADER;
    }
    LzxEmitFrame(d, requested);
    return true;
}

}  // namespace

CodecStatus LzxDecompress(CodecHandle handle, const uint8_t *source, uint32_t sourceSize,
                          uint8_t *destination, uint32_t *size) {
    LzxHandle *h = static_cast<LzxHandle *>(handle);
    if (h == nullptr || h->tag != CODEC_TAG_LZX) return CODEC_ERR_BAD_HANDLE;
    if (size == nullptr) return CODEC_ERR_BAD_PARAMETERS;
    if (*size > h->maxBlockSize) return CODEC_ERR_BLOCK_TOO_LARGE;
    // Stands in for a missing source, slack included.
    static const uint8_t kNoInput[CODEC_INPUT_SLACK] = {};
    if (source == nullptr) {
        source = kNoInput;
        sourceSize = 0;
    }
    LzxDecoder *d = h->decoder;
    d->inputStart = d->cursor = source;
    d->inputEnd = source + sourceSize;
    d->limit = d->inputEnd + 4;
    d->output = destination;
    d->swappedFrom = UINT32_MAX;
    LzxBitsInit(d);
    bool ok = LzxDecodeFrame(d, *size);
    d->frameCounter++;
    return ok ? CODEC_OK : CODEC_ERR_DATA;
}
