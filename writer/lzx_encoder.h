// LZX encoder internals: parsed items, symbol statistics, code lengths, the
// match finder, the parser and the stream writer, shared by the encoder's
// source files and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/lzx/lzx_internal.h"
#include "writer/encoder.h"
#include "writer/hash_chains.h"

// One parsed item: a literal (length 0) or a match.
struct LzxItem {
    uint16_t length;   // 0 for a literal, else 2 to 257
    uint8_t literal;
    uint32_t offset;   // match: 0 to 2 = repeated offset R0..R2, else distance + 2
};

// What each level spends on finding matches and parsing. Levels with a
// chain depth use hash chains and a lazy parse; the others the binary tree
// and the near-optimal parse, once or twice.
struct LzxLevel {
    uint32_t chainDepth;   // hash-chain links per search; 0 for the tree
    uint32_t treeDepth;    // tree nodes per position
    uint32_t niceLength;   // a match this long is taken without looking further
    uint32_t passes;       // tree: parses of each frame, the last priced by the one before
};

// The parameters of levels 1 to 9 (others are clamped).
const LzxLevel &LzxLevelParameters(int level);

// Formatted offsets below this are repeated-offset slots.
constexpr uint32_t LZX_FIRST_NEW_OFFSET = LZX_NUM_REPEATS;
constexpr uint32_t LZX_MAX_MAIN_CODE = 256 + 8 * LZX_MAX_SLOTS;

// Position slot of a formatted offset (distance + 2, or 0..2 for repeats).
inline uint32_t LzxSlotOf(uint32_t formatted) {
    if (formatted < 4) return formatted;
    if (formatted < kLzxSlots.base[36]) {
        uint32_t k = 31 - static_cast<uint32_t>(__builtin_clz(formatted));
        return 2 * k + ((formatted >> (k - 1)) & 1);
    }
    return 36 + ((formatted - kLzxSlots.base[36]) >> 17);
}

// The repeated offsets after a match with formatted offset `offset`.
inline void LzxUpdateRepeats(uint32_t R[3], uint32_t offset) {
    if (offset == 0) return;
    if (offset == 1) {
        uint32_t t = R[0];
        R[0] = R[1], R[1] = t;
    } else if (offset == 2) {
        uint32_t t = R[0];
        R[0] = R[2], R[2] = t;
    } else {
        R[2] = R[1], R[1] = R[0], R[0] = offset - 2;
    }
}

// Symbol counts of a run of items, enough to size codes and costs.
struct LzxStats {
    uint32_t main[LZX_MAX_MAIN_CODE] = {};
    uint32_t length[LZX_LENGTH_SYMBOLS] = {};
    uint32_t aligned[LZX_ALIGNED_SYMBOLS] = {};
    uint64_t verbatimFooterBits = 0;  // footer bits as a verbatim block sends them
    uint64_t alignedPlainBits = 0;    // plain footer bits of an aligned offset block
    uint64_t bytes = 0;               // uncompressed bytes covered
    void Add(const LzxStats &other);
};

void LzxCountItems(const LzxItem *items, size_t count, LzxStats &stats);

// Huffman code lengths of at most maxLength bits for n symbols. Leaves all
// lengths 0 when no symbol occurs, and never builds a code of one symbol
// (a second one gets length 1), so the decoder always sees a complete code.
void LzxMakeLengths(const uint32_t *freq, uint32_t n, uint32_t maxLength, uint8_t *lengths);
// Canonical codes for the lengths, as the decoder assigns them.
void LzxMakeCodes(const uint8_t *lengths, uint32_t n, uint16_t *codes);

// One pretree code sending tree lengths: a difference (0..16), a run of
// zeros (17, 18) or a run of one difference (19, whose difference follows).
struct LzxPretreeOp {
    uint8_t symbol;
    uint8_t extraBits;
    uint8_t extra;
    uint8_t second;
};

void LzxPretreeOps(const uint8_t *previous, const uint8_t *current, uint32_t n,
                   std::vector<LzxPretreeOp> &ops);
void LzxPretreeLengths(const std::vector<LzxPretreeOp> &ops, uint8_t *lengths);

// Trees of a compressed block.
struct LzxTrees {
    uint8_t main[LZX_MAX_MAIN_SYMBOLS] = {};
    uint8_t length[LZX_LENGTH_SYMBOLS] = {};
    uint8_t aligned[LZX_ALIGNED_SYMBOLS] = {};
};

void LzxMakeTrees(const LzxStats &stats, uint32_t slotCount, bool aligned, LzxTrees &trees);

// Bits a compressed block of `type` with these stats and trees costs,
// header and trees included, with tree lengths coded against `previous`.
uint64_t LzxCompressedBlockBits(const LzxStats &stats, const LzxTrees &trees,
                                const LzxTrees &previous, uint32_t slotCount, uint32_t type);

// A block as the stream writer takes it.
struct LzxBlock {
    uint32_t type = LZX_BLOCK_VERBATIM;
    uint32_t length = 0;              // uncompressed bytes
    std::vector<LzxItem> items;       // verbatim and aligned offset blocks
    LzxTrees trees;                   // idem
    uint32_t R[LZX_NUM_REPEATS] = {1, 1, 1};  // uncompressed: sent in its header
};

// Writes blocks as frames of 32768 output bytes (the last shorter), each
// frame's bit stream ending on a 16-bit boundary. `data` is the stream as
// the decoder's window sees it (after call translation).
struct LzxWriter {
    StreamBytes data;
    uint32_t slotCount = 0;
    uint32_t translationSize = 0;
    std::vector<EncodedBlock> *frames = nullptr;
    // State.
    uint64_t position = 0;             // output bytes written so far
    bool first = true;                 // next header carries the translation header
    bool padPending = false;           // an odd uncompressed block awaits its pad byte
    LzxTrees previous;                 // lengths the next compressed block is coded against
    std::vector<uint8_t> bytes;        // the open frame's bytes
    uint64_t bitBuffer = 0;
    uint32_t bitCount = 0;
};

void LzxWriteBlock(LzxWriter &w, const LzxBlock &block);
// Closes the last, partial frame.
void LzxFinishStream(LzxWriter &w);

// Binary-tree match finder over the whole input.
struct LzxMatch {
    uint32_t length;
    uint32_t distance;
};

struct LzxMatchFinder {
    StreamBytes data;
    uint32_t size = 0;
    uint32_t maxDistance = 0;
    uint32_t cyclicMask = 0;
    uint32_t depth = 24;  // tree nodes visited per position: size against speed
    std::vector<uint32_t> head;
    std::vector<uint32_t> tree;
};

void LzxMatchFinderInit(LzxMatchFinder &mf, const StreamBytes &data, uint32_t size,
                        uint32_t windowSize);
// Inserts `pos` and returns its matches of increasing length and distance,
// at most LZX_MAX_MATCH long and not beyond the input end.
uint32_t LzxFindMatches(LzxMatchFinder &mf, uint32_t pos, LzxMatch *out);

// Costs in 1/16 bit used by the parser.
struct LzxCostModel {
    uint32_t main[LZX_MAX_MAIN_CODE];
    uint32_t length[LZX_LENGTH_SYMBOLS];
    uint32_t aligned[LZX_ALIGNED_SYMBOLS];
    bool alignedFooters;  // price footers as an aligned offset block sends them
};

void LzxDefaultCosts(LzxCostModel &model);
void LzxCostsFromStats(const LzxStats &stats, uint32_t slotCount, LzxCostModel &model);

// Near-optimal parse of data[start, end) given the repeated offsets at
// start; updates R to the state after the items.
struct LzxParser {
    LzxLevel level;
    LzxMatchFinder finder;   // the tree levels'
    HashChains chains;       // the chain levels'
    uint32_t windowSize = 0;
    uint32_t slotCount = 0;
    uint32_t niceLength = 128;
    // Per segment scratch.
    std::vector<uint32_t> matchStart;
    std::vector<LzxMatch> matches;
};

void LzxParserInit(LzxParser &p, const StreamBytes &data, uint32_t size, uint32_t windowBits,
                   const LzxLevel &level);
// Runs the match finder over [start, end); must be called once per segment,
// in order, before LzxParseSegment.
void LzxFindSegmentMatches(LzxParser &p, uint32_t start, uint32_t end);
void LzxParseSegment(LzxParser &p, uint32_t start, uint32_t end, const LzxCostModel &model,
                     uint32_t R[LZX_NUM_REPEATS], std::vector<LzxItem> &items);

// New matches of 3 bytes farther back than this cost about as much as
// their literals; the fast levels do not look for them.
constexpr uint32_t LZX_FAR_THREE = 1u << 13;

// Lazy parse of data[start, end) with the hash chains, for the
// chain levels; segments must come in order. Updates R like LzxParseSegment.
void LzxLazyParseSegment(LzxParser &p, uint32_t start, uint32_t end, uint32_t R[LZX_NUM_REPEATS],
                         std::vector<LzxItem> &items);

// Counts of 0xE8 bytes and of those that look like calls, gathered over a
// stream slice by slice: each call takes bytes [at, at + n) of a stream of
// `size` bytes and goes on where the one before stopped, so slices must
// overlap it by 4 bytes.
struct LzxCallCount {
    uint64_t candidates = 0, calls = 0;
    uint64_t next = 0;   // stream position to look at next
};
void LzxCountCalls(LzxCallCount &c, const uint8_t *bytes, uint64_t at, size_t n, uint64_t size);
// Whether the counts say x86 code, so that call translation pays.
bool LzxCallsPay(const LzxCallCount &c);
// The same for a stream in memory.
bool LzxLooksLikeX86(const uint8_t *data, size_t size);
// Applies the call translation forward to frame bytes buf[0, n) at stream
// position `start`, so that decoding undoes it.
void LzxTranslateFrame(uint8_t *buf, uint32_t n, uint64_t start, uint32_t translationSize);

// A block plan for tests: the encoder follows it instead of choosing.
struct LzxPlannedBlock {
    uint32_t type;
    uint32_t length;
};

bool EncodeLzxFolderWithPlan(const uint8_t *data, size_t size, const EncoderOptions &options,
                             const std::vector<LzxPlannedBlock> &plan,
                             std::vector<EncodedBlock> &blocks, std::string &error);
