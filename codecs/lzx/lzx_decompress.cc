// LZX frame decoding: the frame loop over blocks, the verbatim and aligned
// offset symbol loops that write into the sliding window, and the copy of
// uncompressed blocks.
#include <cstring>

#include "codecs/copy.h"
#include "codecs/lzx/lzx.h"
#include "codecs/lzx/lzx_internal.h"

namespace {

// Copies a match of `length` bytes (2 to 257) inside the window, with the
// meaning of a byte-by-byte forward copy: an offset shorter than the length
// repeats the bytes just written. No store goes past the match end, so the
// window bytes ahead of it, still needed as history, stay intact.
inline void LzxCopyMatch(uint8_t *dst, const uint8_t *src, uint32_t length) {
    const size_t gap = src > dst ? size_t(src - dst) : size_t(dst - src);
    if (gap >= length) {
        // Disjoint: plain copies. Short ones as two overlapping moves, both
        // loaded before either is stored.
        if (length >= 16) {
            std::memcpy(dst, src, length);
        } else if (length >= 8) {
            CodecCopyTwoWords<uint64_t>(dst, src, length);
        } else if (length >= 4) {
            CodecCopyTwoWords<uint32_t>(dst, src, length);
        } else {
            CodecCopyTwoWords<uint16_t>(dst, src, length);
        }
        return;
    }
    if (gap >= 8) {
        // Overlapping by 8 or more: each word read sees only bytes already
        // final, as in the byte-by-byte copy.
        while (length >= 8) {
            CodecCopy8(dst, src);
            src += 8;
            dst += 8;
            length -= 8;
        }
    } else if (gap == 1 && src < dst) {
        std::memset(dst, *src, length);  // a run of the byte just written
        return;
    }
    while (length--) *dst++ = *src++;
}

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
        const uint32_t symbol = entry & 0xFFFF;
        LZX_SKIP(entry >> 16);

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
            LZX_SKIP(extra >> 16);
            extra &= 0xFFFF;
            length += extra;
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
                    LZX_SKIP(aligned >> 8);
                    offset += aligned & 0xFF;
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
            LzxCopyMatch(dst, src, length);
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
    LzxBitsInit(d);
    bool ok = LzxDecodeFrame(d, *size);
    d->frameCounter++;
    if (!ok) {
        *size = 0;
        return CODEC_ERR_DATA;
    }
    return CODEC_OK;
}
