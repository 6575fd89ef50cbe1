// LZX stream writer: block headers, trees and items as 16-bit little-endian
// words filled from the most significant bit, cut into frames of 32768
// output bytes whose bit streams each start afresh and end on a word
// boundary, as the decoder restarts its bit reader on every frame.
#include <algorithm>

#include "writer/lzx_encoder.h"

// Bits enter at the bottom of the buffer, most significant first. Every 16 bits leave as one word,
// low byte first. Stale bits above bitCount are dropped by the 0xFFFF mask.
static void LzxPutBits(LzxWriter &w, uint32_t value, uint32_t n) {
    if (n == 0) return;
    w.bitBuffer = (w.bitBuffer << n) | (value & ((uint64_t(1) << n) - 1));
    w.bitCount += n;
    while (w.bitCount >= 16) {
        w.bitCount -= 16;
        uint32_t word = static_cast<uint32_t>(w.bitBuffer >> w.bitCount) & 0xFFFF;
        w.bytes.push_back(static_cast<uint8_t>(word));
        w.bytes.push_back(static_cast<uint8_t>(word >> 8));
    }
}

static void LzxAlignBits(LzxWriter &w) {
    // Fills the current word with zeros and writes nothing when already on a boundary.
    if (w.bitCount) LzxPutBits(w, 0, 16 - w.bitCount);
}

static void LzxCloseFrame(LzxWriter &w, uint32_t size) {
    LzxAlignBits(w);
    EncodedBlock frame;
    frame.uncompressedSize = size;
    // The frame takes over the bytes written so far, and the writer starts the next frame empty.
    frame.data.swap(w.bytes);
    w.frames->push_back(std::move(frame));
    w.bytes.clear();
}

// Called after output advanced: a frame is complete at every multiple of
// the frame size.
static void LzxAfterOutput(LzxWriter &w) {
    // `position` counts uncompressed bytes, so the check sits after each item's advance.
    if (w.position % LZX_FRAME_SIZE == 0) LzxCloseFrame(w, LZX_FRAME_SIZE);
}

static void LzxWriteLengths(LzxWriter &w, const uint8_t *previous, const uint8_t *current,
                            uint32_t n) {
    std::vector<LzxPretreeOp> ops;
    LzxPretreeOps(previous, current, n, ops);
    uint8_t lengths[LZX_PRETREE_SYMBOLS];
    uint16_t codes[LZX_PRETREE_SYMBOLS];
    LzxPretreeLengths(ops, lengths);
    LzxMakeCodes(lengths, LZX_PRETREE_SYMBOLS, codes);
    // The 4-bit pretree lengths come first, because the decoder needs the pretree before the ops.
    for (uint32_t i = 0; i < LZX_PRETREE_SYMBOLS; i++) LzxPutBits(w, lengths[i], 4);
    for (const auto &op : ops) {
        LzxPutBits(w, codes[op.symbol], lengths[op.symbol]);
        LzxPutBits(w, op.extra, op.extraBits);
        if (op.symbol == 19) LzxPutBits(w, codes[op.second], lengths[op.second]);
    }
}

static void LzxWriteHeader(LzxWriter &w, uint32_t type, uint32_t length) {
    if (w.padPending) {
        // The pad byte after an odd uncompressed block; the bit stream is
        // empty here, as raw bytes came last.
        w.bytes.push_back(0);
        w.padPending = false;
    }
    if (w.first) {
        w.first = false;
        // Only the first header carries the translation flag, followed by the 32-bit size as two
        // 16-bit halves, high half first.
        LzxPutBits(w, w.translationSize != 0, 1);
        if (w.translationSize) {
            LzxPutBits(w, w.translationSize >> 16, 16);
            LzxPutBits(w, w.translationSize & 0xFFFF, 16);
        }
    }
    LzxPutBits(w, type, 3);
    // The 24-bit block length is sent high byte first.
    LzxPutBits(w, (length >> 16) & 0xFF, 8);
    LzxPutBits(w, (length >> 8) & 0xFF, 8);
    LzxPutBits(w, length & 0xFF, 8);
}

static void LzxWriteUncompressed(LzxWriter &w, const LzxBlock &block) {
    // 1 to 16 pad bits: the decoder steps back over the word it loaded
    // ahead, so a header ending on a word boundary is followed by a whole
    // pad word.
    LzxPutBits(w, 0, w.bitCount ? 16 - w.bitCount : 16);
    // The three repeated offsets follow as raw 32-bit little-endian values.
    for (uint32_t r : block.R)
        for (int k = 0; k < 4; k++) w.bytes.push_back(static_cast<uint8_t>(r >> (8 * k)));
    uint32_t left = block.length;
    while (left > 0) {
        // Raw bytes are copied at most up to the frame end, so a frame can close in the middle of
        // the block. The bit stream is empty here, so closing adds no padding.
        uint32_t room = LZX_FRAME_SIZE - static_cast<uint32_t>(w.position % LZX_FRAME_SIZE);
        uint32_t take = std::min(left, room);
        const uint8_t *src = w.data.At(w.position);
        w.bytes.insert(w.bytes.end(), src, src + take);
        w.position += take;
        left -= take;
        LzxAfterOutput(w);
    }
    // An odd length leaves a pad byte for the next header to write.
    w.padPending = block.length & 1;
}

static void LzxWriteCompressed(LzxWriter &w, const LzxBlock &block) {
    // The aligned tree comes first, then the two main ranges and the length tree, in the order
    // that LzxCompressedBlockBits prices.
    const bool aligned = block.type == LZX_BLOCK_ALIGNED;
    const uint32_t mainCount = LZX_NUM_CHARS + 8 * w.slotCount;
    if (aligned)
        for (uint32_t i = 0; i < LZX_ALIGNED_SYMBOLS; i++) LzxPutBits(w, block.trees.aligned[i], 3);
    LzxWriteLengths(w, w.previous.main, block.trees.main, LZX_NUM_CHARS);
    LzxWriteLengths(w, w.previous.main + LZX_NUM_CHARS, block.trees.main + LZX_NUM_CHARS,
                    mainCount - LZX_NUM_CHARS);
    LzxWriteLengths(w, w.previous.length, block.trees.length, LZX_LENGTH_SYMBOLS);
    // The next block's lengths are sent as deltas against this block's.
    w.previous = block.trees;

    uint16_t mainCodes[LZX_MAX_MAIN_SYMBOLS], lengthCodes[LZX_LENGTH_SYMBOLS];
    uint16_t alignedCodes[LZX_ALIGNED_SYMBOLS];
    LzxMakeCodes(block.trees.main, mainCount, mainCodes);
    LzxMakeCodes(block.trees.length, LZX_LENGTH_SYMBOLS, lengthCodes);
    LzxMakeCodes(block.trees.aligned, LZX_ALIGNED_SYMBOLS, alignedCodes);
    const uint8_t *mainLen = block.trees.main, *lengthLen = block.trees.length;
    const uint8_t *alignedLen = block.trees.aligned;

    for (const LzxItem &it : block.items) {
        if (it.length == 0) {
            LzxPutBits(w, mainCodes[it.literal], mainLen[it.literal]);
            w.position++;
            LzxAfterOutput(w);
            continue;
        }
        uint32_t slot = LzxSlotOf(it.offset);
        uint32_t header = std::min<uint32_t>(it.length - LZX_MIN_MATCH, 7);
        uint32_t symbol = LZX_NUM_CHARS + 8 * slot + header;
        LzxPutBits(w, mainCodes[symbol], mainLen[symbol]);
        if (header == 7) {
            uint32_t extra = it.length - LZX_MIN_MATCH - 7;
            LzxPutBits(w, lengthCodes[extra], lengthLen[extra]);
        }
        if (slot >= 4) {
            uint32_t f = kLzxSlots.footerBits[slot];
            // The footer is the offset's distance above its slot base.
            uint32_t footer = it.offset - kLzxSlots.base[slot];
            if (aligned && f >= 3) {
                // High footer bits go plain and the low 3 bits through the aligned code.
                LzxPutBits(w, footer >> 3, f - 3);
                LzxPutBits(w, alignedCodes[footer & 7], alignedLen[footer & 7]);
            } else {
                LzxPutBits(w, footer, f);
            }
        }
        w.position += it.length;
        LzxAfterOutput(w);
    }
}

void LzxWriteBlock(LzxWriter &w, const LzxBlock &block) {
    // The header must come first: it also writes any pending pad byte and the first block's
    // translation field.
    LzxWriteHeader(w, block.type, block.length);
    if (block.type == LZX_BLOCK_UNCOMPRESSED)
        LzxWriteUncompressed(w, block);
    else
        LzxWriteCompressed(w, block);
}

void LzxFinishStream(LzxWriter &w) {
    // A final partial frame is closed with its true size. Frames of exactly LZX_FRAME_SIZE were
    // already closed as output passed each multiple.
    if (w.position % LZX_FRAME_SIZE != 0)
        LzxCloseFrame(w, static_cast<uint32_t>(w.position % LZX_FRAME_SIZE));
}
